// Replies written byte by byte from the message layouts, not by the
// protocol's encoder, for the decoding and handling tests.
#pragma once

#include <QByteArray>

namespace quillon::test {

// Replies written byte by byte from the message layouts, not by the
// encoder: a field read from the wrong offset or with the wrong width shows.
// Every field holds a different value; bytes 16-19 and the bytes past the
// read length are not read.
inline const QByteArray HandWrittenDiscoveryReply = QByteArray::fromHex(
    "54 4F 4C 56 45 58 75 74"                            // 0: "TOLVEXut"
    "00 70"                                              // 8: discovery reply
    "02 4B 7E 0A 1B FF"                                  // 10: MAC
    "AA BB CC DD"                                        // 16: not read
    "C0 00 02 0A"                                        // 20: address 192.0.2.10
    "FF FF FF 00"                                        // 24: mask 255.255.255.0
    "C0 00 02 01"                                        // 28: gateway 192.0.2.1
    "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"    // 32: name, all 32 bytes,
    "51 52 53 54 55 56 57 58 59 5A 30 31 32 33 34 35"    //     no terminating zero
    "31 2E 30 2E 33 00 00 00 00 00 00 00 00 00 00 00"    // 64: version "1.0.3"
    "44 6F 6F 72 00 00 00 00 00 00 00 00 00 00 00 00"    // 80: description "Door"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "EE EE EE EE");                                      // 112: not read
inline const QByteArray HandWrittenConfigReply = QByteArray::fromHex(
    "54 4F 4C 56 45 58 75 74"                            // 0: "TOLVEXut"
    "00 30"                                              // 8: config reply
    "02 4B 7E 0A 1B FF"                                  // 10: MAC
    "50 61 73 73 77 6F 72 64 20 45 72 72 6F 72 00 00"    // 16: message "Password Error"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "58 58");                                            // 48: not read

}  // namespace quillon::test

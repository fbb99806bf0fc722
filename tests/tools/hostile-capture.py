#!/usr/bin/env python3
"""Writes a capture (pcap) of hostile datagrams on Quillon's ports.

    hostile-capture.py OUTPUT.pcap

Frames 1-12 are crafted (see CRAFTED: what each one is, for the test that
reads it); then 3000 datagrams of random bytes (a fixed seed, so every run
writes the same file), half of them starting with the magic and an opcode
of the protocol. Each is an Ethernet/IPv4/UDP frame from 192.0.2.10 to
192.0.2.65 (requests, port 62630) or back (replies, port 62631).
"""
import random
import struct
import sys

MAGIC = b"TOLVEXut"
DEVICE_PORT, REPLY_PORT = 62630, 62631
OPCODES = (0x16, 0x70, 0x90, 0x30)


def swap_nibbles(b):
    return ((b & 0x0F) << 4) | (b >> 4) if b < 0x80 else 0xF0 | (b >> 4)


def header(opcode, mac=b"\x02\x4b\x7e\x00\x00\x07", high=0):
    return MAGIC + bytes((high, opcode)) + mac


def field(text, width):
    return text[:width] + bytes(max(0, width - len(text)))


def discovery_reply(name, size=112):
    body = (header(0x70) + bytes(4) + bytes((192, 0, 2, 67)) + bytes((255, 255, 255, 0)) + bytes((192, 0, 2, 1))
            + field(name, 32) + field(b"2.0", 16) + field(b"Lobby", 32))
    return (body + bytes(max(0, size - len(body))))[:size]


def config_request(password, size=98):
    body = (header(0x90) + bytes(4) + bytes((192, 0, 2, 90)) + bytes((255, 255, 255, 0)) + bytes((192, 0, 2, 1))
            + field(b"Door", 32) + field(bytes(swap_nibbles(b) for b in password), 16) + bytes(18))
    return body[:size]


CRAFTED = [
    # (port, payload): what the dissector must make of it
    (DEVICE_PORT, config_request(b"adm\xe9n")),             # 1 password "adm?n", a byte's low half lost
    (REPLY_PORT, discovery_reply(b"\x1b[2J" + b"N" * 28)),  # 2 a 32-byte name with no zero, ESC escaped in Info
    (REPLY_PORT, b""),                                      # 3 empty: short
    (REPLY_PORT, b"T"),                                     # 4 one byte: short
    (DEVICE_PORT, header(0x16)[:15]),                       # 5 15 bytes: short
    (REPLY_PORT, b"tolvexUT" + header(0x70)[8:] + bytes(96)),  # 6 magic in the wrong case
    (REPLY_PORT, header(0x70, high=1) + bytes(96)),         # 7 byte 8 not zero
    (REPLY_PORT, header(0x55) + bytes(32)),                 # 8 unknown opcode
    (REPLY_PORT, discovery_reply(b"CUT", size=111)),        # 9 discovery reply one byte short: truncated
    (REPLY_PORT, header(0x30) + field(b"Setting OK", 31)),  # 10 configuration reply of 47 bytes: truncated
    (DEVICE_PORT, config_request(b"x", size=97)),           # 11 configuration request of 97 bytes: truncated
    (REPLY_PORT, discovery_reply(b"LONG", size=200)),       # 12 200 bytes: 88 trailing bytes, fields as usual
]


def frame(port, payload):
    if port == DEVICE_PORT:
        source, destination, source_port = (192, 0, 2, 10), (192, 0, 2, 65), 40000
    else:
        source, destination, source_port = (192, 0, 2, 65), (192, 0, 2, 10), DEVICE_PORT
    udp = struct.pack("!HHHH", source_port, port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes(source), bytes(destination))
    checksum = sum(struct.unpack("!10H", ip))
    while checksum > 0xFFFF:
        checksum = (checksum & 0xFFFF) + (checksum >> 16)
    ip = ip[:10] + struct.pack("!H", ~checksum & 0xFFFF) + ip[12:]
    ethernet = b"\x02\x00\x5e\x00\x53\x02" + b"\x02\x00\x5e\x00\x53\x01" + b"\x08\x00"
    return ethernet + ip + udp


def main():
    rng = random.Random(62630)
    datagrams = list(CRAFTED)
    for _ in range(3000):
        length = rng.randrange(0, 300)
        payload = bytes(rng.getrandbits(8) for _ in range(length))
        if rng.random() < 0.5:
            payload = (MAGIC + bytes((0, rng.choice(OPCODES))) + payload)[:max(length, rng.randrange(0, 130))]
        datagrams.append((rng.choice((DEVICE_PORT, REPLY_PORT)), payload))
    with open(sys.argv[1], "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))  # pcap, Ethernet
        for number, (port, payload) in enumerate(datagrams):
            data = frame(port, payload)
            out.write(struct.pack("<IIII", 1_800_000_000 + number, 0, len(data), len(data)) + data)


if __name__ == "__main__":
    main()

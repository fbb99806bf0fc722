// Watching the devices over many discovery rounds: which ones are new, which
// changed their values, which fell silent and which came back, and, against
// an expected list of MACs, which are missing and which were not expected.
//
// The caller runs a discovery round (by whatever clock it likes) and hands
// the devices that answered in it to Round(); Round() returns that round's
// events, in a fixed order: for each device in the order given, new (and
// unexpected), or back and changed; then silent and missing, in the order the
// devices were first known; then one Round event with the counts. A device is silent
// once it missed `silentAfter` rounds in a row; an expected device that has
// never answered is missing after the same number of rounds (an expected
// device that falls silent gets a Silent event and counts as missing). Nothing here reads a
// clock or keeps a history: the state is one entry per device known, at most
// `limit` of them, so hours of rounds use the same memory as the first.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "operations/DeviceRecord.h"
#include "protocol/Wire.h"

namespace quillon {

struct WatchCounts {
    std::uint64_t round = 0;       // 1 for the first round
    std::size_t answered = 0;      // devices that answered in this round
    std::size_t known = 0;         // devices heard at least once
    std::size_t present = 0;       // heard and not silent
    std::size_t silent = 0;        // heard once, silent now
    std::size_t newDevices = 0;    // events of this round, by kind
    std::size_t changed = 0;
    std::size_t back = 0;
    std::size_t wentSilent = 0;
    std::size_t expected = 0;      // size of the expected list (0: none given)
    std::size_t expectedPresent = 0;
    std::size_t missing = 0;       // expected and not present (never heard, or silent)
    std::size_t unexpected = 0;    // heard and not expected (0 without a list)
    std::uint64_t overLimit = 0;   // devices ignored, all rounds, because the limit was reached
};

struct WatchEvent {
    enum class Kind { New, Unexpected, Changed, Back, Silent, Missing, Round };
    Kind kind = Kind::Round;
    MacBytes mac{};
    // New, Unexpected, Changed, Back: the device as it answered; Silent: as
    // it last answered; Missing: only the MAC (record.reply.mac).
    DeviceRecord record;
    // Changed: the fields that differ, with the old and the new text.
    struct Change {
        QString field;  // a DeviceColumns() name: name, version, ip, mask, gateway, description
        QString from, to;
    };
    std::vector<Change> changes;
    WatchCounts counts;  // Round only
};

const char* WatchEventName(WatchEvent::Kind kind);

// The event as one JSON object: {"event": NAME, "mac": ..., ...}.
QJsonObject WatchEventJson(const WatchEvent& event);

struct WatchOptions {
    static constexpr int DefaultSilentAfter = 3;
    int silentAfter = DefaultSilentAfter;  // missed rounds in a row before a device is silent (>= 1)
    std::size_t limit = DeviceList::DefaultLimit;
};

class Watch {
public:
    using Options = WatchOptions;
    static constexpr int DefaultSilentAfter = WatchOptions::DefaultSilentAfter;
    static constexpr int MaxSilentAfter = 1000;

    explicit Watch(Options options = {});

    // The MACs expected to answer. Duplicates count once; at most `limit` are
    // taken. Call before the first round.
    void SetExpected(const std::vector<MacBytes>& macs);
    bool HasExpected() const { return hasExpected_; }

    // One round: the devices that answered in it (each once).
    std::vector<WatchEvent> Round(const std::vector<const DeviceRecord*>& answered);

    // The counts after the latest round.
    const WatchCounts& Counts() const { return counts_; }
    // Expected devices not present now, in the order of the expected list
    // and then of first hearing.
    std::vector<MacBytes> Missing() const;
    // Entries held (a bound on memory: never more than the limit).
    std::size_t Entries() const { return entries_.size(); }

private:
    struct Entry {
        DeviceRecord record;   // as it last answered
        int missed = 0;        // rounds in a row without an answer
        bool heard = false;    // answered at least once
        bool silent = false;   // heard, then missed silentAfter rounds
        bool expected = false;
        std::uint64_t answeredIn = 0;  // the round it last answered in
    };

    Entry* Find(std::uint64_t key);
    bool Present(const Entry& entry) const { return entry.heard && !entry.silent; }

    Options options_;
    bool hasExpected_ = false;
    std::vector<Entry> entries_;  // in the order first known
    std::unordered_map<std::uint64_t, std::size_t> index_;
    WatchCounts counts_;
};

}  // namespace quillon

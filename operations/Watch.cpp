/*
 * Tracks devices across discovery rounds in a vector of entries kept in first-known order, with a
 * map from MAC number to position for lookup. SetExpected flags or pre-creates entries; Round
 * first updates the entries of the answering records, then advances the miss counters of the rest,
 * then recounts every entry, storing and returning those counts with the events. The shown code
 * never removes an entry, so stored positions stay valid. The free functions turn events into
 * names and JSON objects.
 */
#include "operations/Watch.h"

#include <QJsonArray>
#include <algorithm>

namespace quillon {

namespace {

// The fields compared between rounds, as (column name, value index in
// DeviceValues order).
struct ComparedField {
    const char* name;
    int index;
};
// Each index must match the position DeviceValues gives that field; position 0 is not compared.
constexpr ComparedField ComparedFields[] = {
    {"name", 1}, {"version", 2}, {"ip", 3}, {"mask", 4}, {"gateway", 5}, {"description", 6},
};

std::vector<WatchEvent::Change> Changes(const DeviceRecord& before, const DeviceRecord& after)
{
    std::vector<WatchEvent::Change> changes;
    const DiscoveryReply& a = before.reply;
    const DiscoveryReply& b = after.reply;
    // The raw comparison spares building texts when nothing differs; otherwise changes are judged
    // on the texts, so raw differences that render alike give no Change and no Changed event.
    if (a.deviceName == b.deviceName && a.version == b.version && a.ipAddress == b.ipAddress &&
        a.netMask == b.netMask && a.gateway == b.gateway && a.description == b.description)
        return changes;
    const QList<QString> from = DeviceValues(before);
    const QList<QString> to = DeviceValues(after);
    for (const ComparedField& field : ComparedFields)
        if (from[field.index] != to[field.index])
            changes.push_back({QString::fromLatin1(field.name), from[field.index], to[field.index]});
    return changes;
}

WatchEvent DeviceEvent(WatchEvent::Kind kind, const DeviceRecord& record)
{
    WatchEvent event;
    event.kind = kind;
    event.mac = record.reply.mac;
    event.record = record;
    return event;
}

}  // namespace

const char* WatchEventName(WatchEvent::Kind kind)
{
    switch (kind) {
    case WatchEvent::Kind::New:
        return "new";
    case WatchEvent::Kind::Unexpected:
        return "unexpected";
    case WatchEvent::Kind::Changed:
        return "changed";
    case WatchEvent::Kind::Back:
        return "back";
    case WatchEvent::Kind::Silent:
        return "silent";
    case WatchEvent::Kind::Missing:
        return "missing";
    case WatchEvent::Kind::Round:
        return "round";
    }
    // Reached only for a value outside the enum.
    return "round";
}

QJsonObject WatchEventJson(const WatchEvent& event)
{
    QJsonObject object;
    object.insert("event", QString::fromLatin1(WatchEventName(event.kind)));
    // A Round event carries only counts; the expected keys appear only when some entry is
    // expected, and over_limit only once nonzero.
    if (event.kind == WatchEvent::Kind::Round) {
        const WatchCounts& c = event.counts;
        object.insert("round", static_cast<qint64>(c.round));
        object.insert("answered", static_cast<qint64>(c.answered));
        object.insert("known", static_cast<qint64>(c.known));
        object.insert("present", static_cast<qint64>(c.present));
        object.insert("silent", static_cast<qint64>(c.silent));
        object.insert("new", static_cast<qint64>(c.newDevices));
        object.insert("changed", static_cast<qint64>(c.changed));
        object.insert("back", static_cast<qint64>(c.back));
        object.insert("went_silent", static_cast<qint64>(c.wentSilent));
        if (c.expected > 0) {
            object.insert("expected", static_cast<qint64>(c.expected));
            object.insert("expected_present", static_cast<qint64>(c.expectedPresent));
            object.insert("missing", static_cast<qint64>(c.missing));
            object.insert("unexpected", static_cast<qint64>(c.unexpected));
        }
        if (c.overLimit > 0)
            object.insert("over_limit", static_cast<qint64>(c.overLimit));
        return object;
    }
    object.insert("mac", QString::fromStdString(MacText(event.mac)));
    if (event.kind == WatchEvent::Kind::Changed) {
        QJsonObject changes;
        for (const WatchEvent::Change& change : event.changes)
            changes.insert(change.field, QJsonObject{{"from", change.from}, {"to", change.to}});
        object.insert("changes", changes);
    }
    // Missing events get no device object, as their record holds only the MAC.
    if (event.kind != WatchEvent::Kind::Missing)
        object.insert("device", DeviceJson(event.record));
    return object;
}

Watch::Watch(Options options) : options_(options)
{
    // Clamped to 1 through MaxSilentAfter: a value of 0 becomes 1, so one missed round silences a
    // device.
    options_.silentAfter = std::clamp(options_.silentAfter, 1, MaxSilentAfter);
}

Watch::Entry* Watch::Find(std::uint64_t key)
{
    const auto found = index_.find(key);
    // The pointer stays valid only until entries_ grows.
    return found == index_.end() ? nullptr : &entries_[found->second];
}

void Watch::SetExpected(const std::vector<MacBytes>& macs)
{
    // Set even for an empty list, after which every newly heard device also gets an Unexpected
    // event.
    hasExpected_ = true;
    for (const MacBytes& mac : macs) {
        const std::uint64_t key = MacNumber(mac);
        if (Entry* entry = Find(key)) {
            entry->expected = true;
            continue;
        }
        // Once the limit is reached the rest of the list is dropped, and not counted in overLimit.
        if (entries_.size() >= options_.limit)
            break;
        Entry entry;
        // Only the MAC is set and heard stays false, so its first answer still gives a New event.
        entry.record.reply.mac = mac;
        entry.expected = true;
        index_.emplace(key, entries_.size());
        entries_.push_back(std::move(entry));
    }
}

std::vector<WatchEvent> Watch::Round(const std::vector<const DeviceRecord*>& answered)
{
    std::vector<WatchEvent> events;
    WatchCounts counts;
    counts.round = counts_.round + 1;
    // overLimit is carried over and so counts across rounds, while the other counts start at zero
    // each round.
    counts.overLimit = counts_.overLimit;

    for (const DeviceRecord* record : answered) {
        const std::uint64_t key = MacNumber(record->reply.mac);
        Entry* entry = Find(key);
        if (entry == nullptr) {
            if (entries_.size() >= options_.limit) {
                // A device turned away counts again in every round it answers, since no entry
                // remembers it.
                ++counts.overLimit;
                continue;
            }
            index_.emplace(key, entries_.size());
            entries_.emplace_back();
            entry = &entries_.back();
        }
        // A record repeated in one call is skipped; only the first is used.
        if (entry->answeredIn == counts.round)
            continue;  // given twice in one round
        ++counts.answered;
        entry->answeredIn = counts.round;
        if (!entry->heard) {
            events.push_back(DeviceEvent(WatchEvent::Kind::New, *record));
            ++counts.newDevices;
            if (hasExpected_ && !entry->expected)
                events.push_back(DeviceEvent(WatchEvent::Kind::Unexpected, *record));
        } else {
            // When both apply, Back comes before Changed; Changed is only kept when a field
            // differs.
            WatchEvent changed = DeviceEvent(WatchEvent::Kind::Changed, *record);
            changed.changes = Changes(entry->record, *record);
            const bool wasSilent = entry->silent;
            if (wasSilent) {
                events.push_back(DeviceEvent(WatchEvent::Kind::Back, *record));
                ++counts.back;
            }
            if (!changed.changes.empty()) {
                events.push_back(std::move(changed));
                ++counts.changed;
            }
        }
        // The stored record is replaced only after the comparison above has used the old one.
        entry->record = *record;
        entry->heard = true;
        entry->silent = false;
        entry->missed = 0;
    }

    for (Entry& entry : entries_) {
        if (entry.answeredIn == counts.round)
            continue;
        // missed stops at silentAfter, so it cannot grow over long runs, and the equality below
        // holds in each later missed round too; with silentAfter 3, misses in rounds 2 to 4 give
        // Silent in round 4, and the silent flag keeps it from repeating.
        if (entry.missed < options_.silentAfter)
            ++entry.missed;
        if (entry.missed == options_.silentAfter && !entry.silent) {
            if (entry.heard) {
                entry.silent = true;
                events.push_back(DeviceEvent(WatchEvent::Kind::Silent, entry.record));
                ++counts.wentSilent;
            } else if (entry.expected) {
                entry.silent = true;  // said missing: not again until it answers
                events.push_back(DeviceEvent(WatchEvent::Kind::Missing, entry.record));
            }
        }
    }

    // Every count is recomputed from all entries, so missing covers both never-heard and silent
    // expected devices.
    for (const Entry& entry : entries_) {
        counts.known += entry.heard ? 1 : 0;
        counts.present += Present(entry) ? 1 : 0;
        counts.silent += entry.heard && entry.silent ? 1 : 0;
        if (entry.expected) {
            ++counts.expected;
            if (Present(entry))
                ++counts.expectedPresent;
            else
                ++counts.missing;
        } else if (hasExpected_ && entry.heard) {
            ++counts.unexpected;
        }
    }
    // Stored before returning, so Counts() matches the Round event just built.
    counts_ = counts;
    WatchEvent round;
    round.kind = WatchEvent::Kind::Round;
    round.counts = counts;
    events.push_back(std::move(round));
    return events;
}

std::vector<MacBytes> Watch::Missing() const
{
    std::vector<MacBytes> missing;
    // Follows entry order, so pre-created expected entries come first in list order.
    for (const Entry& entry : entries_)
        if (entry.expected && !Present(entry))
            missing.push_back(entry.record.reply.mac);
    return missing;
}

}  // namespace quillon

// The watch over discovery rounds: events per round, the silent and missing
// rules, and memory that does not grow with the number of rounds.
#include <QTest>

#include "operations/Watch.h"

using namespace quillon;

namespace {

// Devices are named by one letter: A is 02-4B-7E-00-00-41, and so on.
MacBytes MacOf(QChar letter) { return {0x02, 0x4B, 0x7E, 0x00, 0x00, static_cast<Byte>(letter.unicode())}; }

// Builds a reply whose MAC last byte and IP last octet are both the letter's code, e.g. 'A' gives
// 192.0.2.65. The description is taken as Latin-1 and clipped to DescriptionWidth.
DeviceRecord Device(QChar letter, const QString& description)
{
    DeviceRecord record;
    record.reply.mac = MacOf(letter);
    record.reply.ipAddress = {192, 0, 2, static_cast<Byte>(letter.unicode())};
    record.reply.netMask = {255, 255, 255, 0};
    const QByteArray bytes = description.toLatin1();
    // The min bound keeps the copy inside the fixed description array even for long test strings.
    std::copy_n(bytes.begin(), std::min<qsizetype>(bytes.size(), DescriptionWidth), record.reply.description.begin());
    return record;
}

// "A B=x": A answers with description "d", B with "x".
std::vector<DeviceRecord> Answers(const QString& round)
{
    std::vector<DeviceRecord> records;
    // Splits on spaces; a token "B=x" gives letter B with description "x", and a bare "A" gets
    // description "d". Only the first character of the name part is used.
    for (const QString& token : round.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = token.split('=');
        records.push_back(Device(parts[0][0], parts.size() > 1 ? parts[1] : QString("d")));
    }
    return records;
}

// The events of a round, other than the round record, as "new A",
// "changed A description", ...; the round record's counts as
// "present=N silent=N missing=N".
QString Describe(const std::vector<WatchEvent>& events, QString* counts)
{
    QStringList texts;
    for (const WatchEvent& event : events) {
        if (event.kind == WatchEvent::Kind::Round) {
            const WatchCounts& c = event.counts;
            *counts = QString("present=%1 silent=%2 missing=%3").arg(c.present).arg(c.silent).arg(c.missing);
            continue;
        }
        // mac[5] holds the letter code (see MacOf), so each event prints as its letter, e.g.
        // "silent B". Changed fields are appended by name.
        QString text = QString("%1 %2").arg(WatchEventName(event.kind)).arg(QChar(event.mac[5]));
        for (const WatchEvent::Change& change : event.changes)
            text += " " + change.field;
        texts << text;
    }
    return texts.join(", ");
}

}  // namespace

class TestWatch : public QObject {
    Q_OBJECT

private slots:
    void rounds_data()
    {
        // K: the number of consecutive missed rounds after which a device is reported silent (or
        // an expected one missing).
        QTest::addColumn<int>("silentAfter");
        QTest::addColumn<QString>("expected");  // letters of the expected list; empty: none
        QTest::addColumn<QStringList>("rounds");
        QTest::addColumn<QStringList>("events");  // per round
        QTest::addColumn<QString>("lastCounts");

        QTest::newRow("first round: every device new")
            << 3 << "" << QStringList{"A B"} << QStringList{"new A, new B"} << "present=2 silent=0 missing=0";
        // K=3: B answers in round 1 and misses rounds 2, 3 and 4, so the third miss (round 4)
        // gives "silent B". Round 5 repeats nothing.
        QTest::newRow("silent only after K misses in a row")
            << 3 << "" << QStringList{"A B", "A", "A", "A", "A"}
            << QStringList{"new A, new B", "", "", "silent B", ""} << "present=1 silent=1 missing=0";
        // B misses rounds 2–3, answers in round 4 (resetting its count), then misses 5–6. Neither
        // run reaches 3, so no event is produced.
        QTest::newRow("a gap shorter than K is no event")
            << 3 << "" << QStringList{"A B", "A", "A", "A B", "A", "A"}
            << QStringList{"new A, new B", "", "", "", "", ""} << "present=2 silent=0 missing=0";
        QTest::newRow("K of one")
            << 1 << "" << QStringList{"A B", "A", "A B"}
            << QStringList{"new A, new B", "silent B", "back B"} << "present=2 silent=0 missing=0";
        // K=2: A misses rounds 2 and 3 and is silent at round 3. In round 4 it returns with
        // description "x", so "back" comes first and then "changed" against the last values seen.
        QTest::newRow("back with new values: back, then changed")
            << 2 << "" << QStringList{"A", "", "", "A=x"}
            << QStringList{"new A", "", "silent A", "back A, changed A description"}
            << "present=1 silent=0 missing=0";
        // Change is judged against the previous answer: d→x in round 2, x again in round 3 is
        // quiet, and x→d in round 4 is a change.
        QTest::newRow("changed once, then quiet")
            << 3 << "" << QStringList{"A B", "A=x B", "A=x B", "A B"}
            << QStringList{"new A, new B", "changed A description", "", "changed A description"}
            << "present=2 silent=0 missing=0";
        QTest::newRow("silent is said once")
            << 2 << "" << QStringList{"A", "", "", "", ""}
            << QStringList{"new A", "", "silent A", "", ""} << "present=0 silent=1 missing=0";
        // K=2 with expected A and B: C is flagged unexpected in its first round. B, never heard,
        // is reported missing only at round 2 and not again.
        QTest::newRow("expected list: missing after K, unexpected at once")
            << 2 << "AB" << QStringList{"A C", "A C", "A C"}
            << QStringList{"new A, new C, unexpected C", "missing B", ""} << "present=2 silent=0 missing=1";
        QTest::newRow("missing device turns up: new, no longer missing")
            << 1 << "AB" << QStringList{"A", "A B"}
            << QStringList{"new A, missing B", "new B"} << "present=2 silent=0 missing=0";
        // With K=1, an expected device that goes silent is also counted as missing in the round
        // totals.
        QTest::newRow("expected device falls silent: counts as missing")
            << 1 << "A" << QStringList{"A", ""}
            << QStringList{"new A", "silent A"} << "present=0 silent=1 missing=1";
        // The second copy of A (description "x") yields neither a second "new" nor a "changed",
        // and present stays 1.
        QTest::newRow("a device given twice in a round counts once")
            << 1 << "" << QStringList{"A A=x"} << QStringList{"new A"} << "present=1 silent=0 missing=0";
    }

    void rounds()
    {
        QFETCH(int, silentAfter);
        QFETCH(QString, expected);
        QFETCH(QStringList, rounds);
        QFETCH(QStringList, events);
        QFETCH(QString, lastCounts);

        // The settings here give only the silence threshold; memoryIsBounded also gives an entry
        // limit.
        Watch watch({silentAfter});
        if (!expected.isEmpty()) {
            std::vector<MacBytes> macs;
            for (QChar letter : expected)
                macs.push_back(MacOf(letter));
            watch.SetExpected(macs);
        }
        QString counts;
        for (int i = 0; i < rounds.size(); ++i) {
            const std::vector<DeviceRecord> answers = Answers(rounds[i]);
            // The pointers refer into answers, which lives until the end of this iteration and so
            // outlasts the Round call.
            std::vector<const DeviceRecord*> pointers;
            for (const DeviceRecord& record : answers)
                pointers.push_back(&record);
            const std::vector<WatchEvent> result = watch.Round(pointers);
            // Every round's result ends with a Round event, and its round counter is 1-based.
            QVERIFY(!result.empty() && result.back().kind == WatchEvent::Kind::Round);
            QCOMPARE(result.back().counts.round, static_cast<std::uint64_t>(i + 1));
            // Describe overwrites counts from each round's Round event, so after the loop it holds
            // the last round's totals.
            QCOMPARE(Describe(result, &counts), events[i]);
        }
        QCOMPARE(counts, lastCounts);
    }

    // Entries are one per device, never per round, and stop at the limit;
    // devices past it are counted, not kept.
    void memoryIsBounded()
    {
        // K=3 and a limit of 4 entries. Six devices answer, so E and F never get an entry.
        Watch watch({3, 4});
        std::vector<DeviceRecord> answers = Answers("A B C D E F");
        std::vector<const DeviceRecord*> pointers;
        for (const DeviceRecord& record : answers)
            pointers.push_back(&record);
        // Rounds 0, 7, 14, … are empty, so devices repeatedly fall silent and return without
        // adding entries.
        for (int i = 0; i < 5000; ++i)
            watch.Round(i % 7 == 0 ? std::vector<const DeviceRecord*>{} : pointers);
        QCOMPARE(watch.Entries(), std::size_t{4});
        QCOMPARE(watch.Counts().known, std::size_t{4});
        // Empty rounds number ceil(5000/7) = (5000+6)/7 = 715. The 4285 other rounds each bring 2
        // devices past the limit, giving 8570.
        QCOMPARE(watch.Counts().overLimit, std::uint64_t{2 * (5000 - (5000 + 6) / 7)});
        QCOMPARE(watch.Counts().round, std::uint64_t{5000});
    }

    void eventJson()
    {
        // K=1 and expected Z, which never answers. Round 1 reports new A, missing Z and the round,
        // so round 2 holds only the change and the round record.
        Watch watch({1});
        watch.SetExpected({MacOf('Z')});
        DeviceRecord a = Device('A', "old");
        watch.Round({&a});
        DeviceRecord changed = Device('A', "new\x01");
        const std::vector<WatchEvent> events = watch.Round({&changed});
        QCOMPARE(events.size(), std::size_t{2});  // changed, round (Z was said missing in round 1)
        const QJsonObject json = WatchEventJson(events[0]);
        QCOMPARE(json["event"].toString(), QString("changed"));
        QCOMPARE(json["mac"].toString(), QString("02-4B-7E-00-00-41"));
        QCOMPARE(json["changes"].toObject().keys(), QStringList{"description"});
        QCOMPARE(json["changes"]["description"]["from"].toString(), QString("old"));
        // JSON carries the control byte 0x01 as is, without escaping, in both the change and the
        // device snapshot.
        QCOMPARE(json["changes"]["description"]["to"].toString(), QString("new\x01"));
        QCOMPARE(json["device"]["description"].toString(), QString("new\x01"));
        const QJsonObject round = WatchEventJson(events[1]);
        QCOMPARE(round["event"].toString(), QString("round"));
        QCOMPARE(round["round"].toInt(), 2);
        // Expected counts Z; missing is Z, still absent; unexpected is A, which is not on the
        // expected list.
        QCOMPARE(round["expected"].toInt(), 1);
        QCOMPARE(round["missing"].toInt(), 1);
        QCOMPARE(round["unexpected"].toInt(), 1);
    }
};

// Creates a QCoreApplication but no GUI.
QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"

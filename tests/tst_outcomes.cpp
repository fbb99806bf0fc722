// The outcome tracker and the verifier, driven by the event loop with their
// sending replaced: what each reply means, retries and their timing, replies
// nobody waits for, send failures, and the checks after "Setting OK".
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "operations/OutcomeTracker.h"
#include "operations/Verification.h"
#include "platform/Error.h"

using namespace quillon;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(quillon::RequestResult)
Q_DECLARE_METATYPE(quillon::VerifyResult)

namespace {

MacBytes Mac(Byte last) { return {0x02, 0x4B, 0x7E, 0x00, 0x00, last}; }

TrackedRequest Request(Byte last)
{
    TrackedRequest request;
    request.mac = Mac(last);
    request.bytes.fill(last);
    request.destination = "127.0.1." + std::to_string(last);
    request.localAddress = "127.0.0.1";
    return request;
}

std::array<Byte, ConfigReplySize> Reply(Byte last, std::string_view message)
{
    ConfigReply reply;
    reply.mac = Mac(last);
    reply.message = TextField<MessageWidth>(message);
    return EncodeConfigReply(reply);
}

bool Offer(OutcomeTracker& tracker, const std::array<Byte, ConfigReplySize>& bytes, std::size_t length = ConfigReplySize)
{
    DatagramOrigin origin;
    origin.sourceAddress = 0x7F000101;
    return tracker.HandleDatagram(bytes.data(), length, origin);
}

struct Tracked {
    OutcomeTracker tracker;
    std::vector<TrackedRequest> sent;
    std::vector<RequestResult> results;
    explicit Tracked(OutcomeTracker::Options options = {})
    {
        tracker.SetOptions(options);
        tracker.SetSender([this](const TrackedRequest& r) { sent.push_back(r); });
        QObject::connect(&tracker, &OutcomeTracker::Completed, &tracker,
                         [this](const RequestResult& r) { results.push_back(r); });
    }
};

DiscoveryReply DeviceReply(Byte last, Ipv4Bytes ip, std::string_view description = "Lab")
{
    DiscoveryReply reply;
    reply.mac = Mac(last);
    reply.ipAddress = ip;
    reply.netMask = {255, 255, 255, 0};
    reply.gateway = {192, 0, 2, 1};
    reply.description = TextField<DescriptionWidth>(description);
    return reply;
}

ExpectedSettings Expected(Byte last, Ipv4Bytes ip, std::string description = "Lab")
{
    ExpectedSettings e;
    e.mac = Mac(last);
    e.ip = ip;
    e.mask = {255, 255, 255, 0};
    e.gateway = {192, 0, 2, 1};
    e.description = std::move(description);
    e.localAddress = "192.0.2.1";
    return e;
}

}  // namespace

class TestOutcomes : public QObject {
    Q_OBJECT

private slots:
    // What the device's message means; the text is passed on as it stands,
    // up to its first zero byte (all 32 bytes when there is none).
    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("outcome");
        QTest::newRow("ok") << QByteArray("Setting OK") << int(RequestOutcome::Success);
        QTest::newRow("password") << QByteArray("Password Error") << int(RequestOutcome::WrongPassword);
        QTest::newRow("other") << QByteArray("Flash busy") << int(RequestOutcome::Rejected);
        QTest::newRow("ok, other case") << QByteArray("setting ok") << int(RequestOutcome::Rejected);
        QTest::newRow("32 bytes, no zero") << QByteArray(32, 'x') << int(RequestOutcome::Rejected);
        QTest::newRow("empty") << QByteArray() << int(RequestOutcome::Rejected);
    }
    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, outcome);
        Tracked t;
        t.tracker.Submit(Request(3));
        QCOMPARE(t.sent.size(), std::size_t(1));
        QCOMPARE(t.sent[0].destination, std::string("127.0.1.3"));
        QVERIFY(Offer(t.tracker, Reply(3, message.toStdString())));
        QCOMPARE(t.results.size(), std::size_t(1));
        const RequestResult& r = t.results[0];
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(QByteArray::fromStdString(r.message), message);
        QCOMPARE(r.attempts, 1);
        QCOMPARE(r.request.bytes, Request(3).bytes);
        QCOMPARE(r.replySource, std::uint32_t(0x7F000101));
        QVERIFY(r.elapsedMs >= 0);
        QCOMPARE(t.tracker.OpenCount(), std::size_t(0));
    }

    // No reply: the same bytes go out again after each timeout, to the same
    // destination from the same address, then "no answer" after
    // timeout x attempts.
    void retriesThenNoAnswer_data()
    {
        QTest::addColumn<int>("retries");
        QTest::newRow("none") << 0;
        QTest::newRow("two") << 2;
    }
    void retriesThenNoAnswer()
    {
        QFETCH(int, retries);
        Tracked t({100ms, retries});
        QElapsedTimer clock;
        clock.start();
        t.tracker.Submit(Request(7));
        QTRY_COMPARE_WITH_TIMEOUT(t.results.size(), std::size_t(1), 5000);
        const qint64 took = clock.elapsed();
        QCOMPARE(int(t.results[0].outcome), int(RequestOutcome::NoAnswer));
        QCOMPARE(t.results[0].attempts, retries + 1);
        QCOMPARE(t.sent.size(), std::size_t(retries + 1));
        for (const TrackedRequest& r : t.sent) {
            QCOMPARE(r.bytes, Request(7).bytes);
            QCOMPARE(r.destination, std::string("127.0.1.7"));
            QCOMPARE(r.localAddress, std::string("127.0.0.1"));
        }
        QVERIFY2(took >= 100 * (retries + 1), qPrintable(QString::number(took)));
        QVERIFY2(took < 100 * (retries + 1) + 400, qPrintable(QString::number(took)));
        QCOMPARE(t.tracker.Retransmissions(), std::uint64_t(retries));
    }

    // A reply after a retry completes the request with the attempts so far;
    // nothing is sent after it.
    void replyAfterRetry()
    {
        Tracked t({80ms, 5});
        t.tracker.Submit(Request(1));
        QTRY_COMPARE(t.sent.size(), std::size_t(2));
        QVERIFY(Offer(t.tracker, Reply(1, "Setting OK")));
        QCOMPARE(t.results.size(), std::size_t(1));
        QCOMPARE(t.results[0].attempts, 2);
        QTest::qWait(250);
        QCOMPARE(t.sent.size(), std::size_t(2));
        QCOMPARE(t.results.size(), std::size_t(1));
    }

    // Replies nobody waits for are counted and change nothing: another MAC, a
    // second copy of a reply, a reply cut short is not a reply at all.
    void unmatchedReplies()
    {
        Tracked t;
        t.tracker.Submit(Request(1));
        QVERIFY(!Offer(t.tracker, Reply(2, "Setting OK")));
        QVERIFY(!Offer(t.tracker, Reply(1, "Setting OK"), ConfigReplySize - 1));
        QCOMPARE(t.tracker.UnmatchedReplies(), std::uint64_t(1));
        QVERIFY(t.results.empty());
        QVERIFY(Offer(t.tracker, Reply(1, "Password Error")));
        QVERIFY(!Offer(t.tracker, Reply(1, "Password Error")));
        QCOMPARE(t.tracker.UnmatchedReplies(), std::uint64_t(2));
        QCOMPARE(t.results.size(), std::size_t(1));
    }

    // A send the socket layer refuses ends in "send failed" with its text,
    // reported from the event loop, never from inside Submit.
    void sendFailure()
    {
        Tracked t;
        t.tracker.SetSender([](const TrackedRequest&) { throw PlatformError("Network is unreachable"); });
        t.tracker.Submit(Request(4));
        QVERIFY(t.results.empty());
        QTRY_COMPARE(t.results.size(), std::size_t(1));
        QCOMPARE(int(t.results[0].outcome), int(RequestOutcome::SendFailed));
        QCOMPARE(t.results[0].message, std::string("Network is unreachable"));
        QCOMPARE(t.tracker.OpenCount(), std::size_t(0));
    }

    // Many requests at once, each followed on its own; a handler that submits
    // the next request from Completed (as a runner with a limit does) and a
    // request that replaces an open one for the same MAC.
    void manyInFlight()
    {
        Tracked t({100ms, 1});
        int next = 1;
        QObject::connect(&t.tracker, &OutcomeTracker::Completed, &t.tracker, [&](const RequestResult&) {
            if (next <= 60)
                t.tracker.Submit(Request(static_cast<Byte>(next++)));
        });
        for (int i = 0; i < 20; ++i)
            t.tracker.Submit(Request(static_cast<Byte>(next++)));
        t.tracker.Submit(Request(5));  // replaces the open request of 5
        QCOMPARE(t.tracker.OpenCount(), std::size_t(20));
        for (int round = 0; round < 3; ++round) {
            for (int mac = 1; mac <= 60; ++mac)
                if (mac % 3 != 0 && t.tracker.IsOpen(Mac(static_cast<Byte>(mac))))
                    Offer(t.tracker, Reply(static_cast<Byte>(mac), mac % 3 == 1 ? "Setting OK" : "Password Error"));
            QTest::qWait(10);
        }
        QTRY_COMPARE_WITH_TIMEOUT(t.results.size(), std::size_t(60), 5000);
        QCOMPARE(t.tracker.OpenCount(), std::size_t(0));
        std::map<int, int> outcomes;
        for (const RequestResult& r : t.results) {
            const int mac = r.request.mac[5];
            QVERIFY(outcomes.count(mac) == 0);
            outcomes[mac] = int(r.outcome);
            const int expected = mac % 3 == 0   ? int(RequestOutcome::NoAnswer)
                                 : mac % 3 == 1 ? int(RequestOutcome::Success)
                                                : int(RequestOutcome::WrongPassword);
            QCOMPARE(int(r.outcome), expected);
        }
    }

    // The verifier: a device showing the sent values is verified at once; one
    // that answers with other values is a mismatch (naming the fields) once
    // the wait is over; one that never answers is not seen. Replies that
    // arrive before any discovery went out for the check are not taken.
    void verification()
    {
        Verifier verifier;
        verifier.SetOptions({300ms, 2, 50ms});
        std::vector<std::string> sentFrom;
        verifier.SetSender([&sentFrom](const std::string& local) { sentFrom.push_back(local); });
        std::vector<VerifyResult> results;
        QObject::connect(&verifier, &Verifier::Completed, &verifier,
                         [&results](const VerifyResult& r) { results.push_back(r); });

        QElapsedTimer clock;
        clock.start();
        verifier.Add(Expected(1, {192, 0, 2, 71}));
        verifier.Add(Expected(2, {192, 0, 2, 72}));
        verifier.Add(Expected(3, {192, 0, 2, 73}, "New"));
        // The first goes out at once; the next two share one after the spacing.
        QCOMPARE(sentFrom, std::vector<std::string>{"192.0.2.1"});
        QVERIFY(!verifier.HandleReply(DeviceReply(2, {192, 0, 2, 72})));  // not asked yet: not taken
        QTRY_COMPARE(sentFrom.size(), std::size_t(2));

        QVERIFY(verifier.HandleReply(DeviceReply(3, {192, 0, 2, 73}, "Old")));  // a late answer: kept
        QVERIFY(verifier.HandleReply(DeviceReply(1, {192, 0, 2, 71})));
        QCOMPARE(results.size(), std::size_t(1));
        QCOMPARE(int(results[0].outcome), int(VerifyOutcome::Verified));
        QVERIFY(!verifier.HandleReply(DeviceReply(9, {192, 0, 2, 99})));

        QTRY_COMPARE_WITH_TIMEOUT(results.size(), std::size_t(3), 3000);
        QVERIFY(clock.elapsed() >= 300);
        std::map<int, VerifyResult> byMac;
        for (const VerifyResult& r : results)
            byMac[r.expected.mac[5]] = r;
        QCOMPARE(int(byMac[2].outcome), int(VerifyOutcome::NotSeen));
        QCOMPARE(int(byMac[3].outcome), int(VerifyOutcome::Mismatch));
        QCOMPARE(byMac[3].mismatched, std::vector<std::string>{"description"});
        // Two rounds for each check within its wait: 1 (at once), 2 and 3
        // (after the spacing), and the second round of 2 and 3.
        QCOMPARE(sentFrom.size(), std::size_t(3));

    }

    // A discovery request that cannot be sent ends the checks on that
    // address with its error.
    void verificationSendFailure()
    {
        Verifier verifier;
        verifier.SetSender([](const std::string&) { throw PlatformError("No such device"); });
        std::vector<VerifyResult> results;
        QObject::connect(&verifier, &Verifier::Completed, &verifier,
                         [&results](const VerifyResult& r) { results.push_back(r); });
        verifier.Add(Expected(1, {192, 0, 2, 71}));
        QCOMPARE(results.size(), std::size_t(1));
        QCOMPARE(results[0].error, std::string("No such device"));
        QCOMPARE(verifier.PendingCount(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestOutcomes)
#include "tst_outcomes.moc"

// The window on a desktop: silence after Refresh explained (also by
// quillon-cli discover), adapters that come and go, and what a screen
// reader hears of the find field and the adapter list.
//
// Runs inside a private network namespace: the tests add firewall rules
// (nftables) and veth pairs there, against the real simulator, the real
// window offscreen and the real command line.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTest>

#include "Accessibility.h"
#include "AppFixture.h"
#include "CliProcess.h"
#include "DevsimProcess.h"
#include "ModalAnswer.h"
#include "RunTestClasses.h"
#include "app/FindField.h"
#include "app/MainWindow.h"
#include "app/SilenceWatch.h"
#include "operations/AdapterAddresses.h"
#include "operations/LocalAddress.h"
#include "operations/Silence.h"
#include "platform/Adapters.h"
#include "platform/AddressWatch.h"
#include "table/DeviceTable.h"

using namespace quillon;
using namespace quillon::test;

using Adapters = std::vector<AdapterInfo>;
Q_DECLARE_METATYPE(Adapters)

namespace {

struct CommandRun {
    int exitCode = -1;
    QByteArray output;  // standard output and error
};

// A system tool (ip, nft), run to its end.
CommandRun RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    CommandRun run;
    if (!process.waitForStarted(10000)) {
        run.output = (program + ": " + process.errorString()).toUtf8();
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    run.output = process.readAll();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

#define RUN_TOOL(program, ...)                                                                     \
    do {                                                                                           \
        const CommandRun run_ = RunTool(program, __VA_ARGS__);                                     \
        QVERIFY2(run_.exitCode == 0, qPrintable(QStringLiteral(program) + ": " + run_.output)); \
    } while (false)

// A host firewall that drops every datagram to the reply port, and counts
// them. Removed again when it goes out of scope.
class ReplyPortFirewall {
public:
    bool Add()
    {
        const CommandRun run = RunTool(QStringLiteral("nft"), {"-f", "-"},
                                       "table inet quillon_test {\n"
                                       "  chain input {\n"
                                       "    type filter hook input priority 0; policy accept;\n"
                                       "    udp dport 62631 counter drop\n"
                                       "  }\n"
                                       "}\n");
        error_ = run.output;
        added_ = run.exitCode == 0;
        return added_;
    }
    ~ReplyPortFirewall() { Remove(); }
    void Remove()
    {
        if (added_)
            RunTool(QStringLiteral("nft"), {"delete", "table", "inet", "quillon_test"});
        added_ = false;
    }
    // The datagrams it dropped so far; -1 when it cannot be read.
    int Dropped() const
    {
        const CommandRun run = RunTool(QStringLiteral("nft"), {"list", "chain", "inet", "quillon_test", "input"});
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("counter packets (\\d+)"))
                                              .match(QString::fromUtf8(run.output));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    QByteArray Error() const { return error_; }

private:
    bool added_ = false;
    QByteArray error_;
};

// The texts of the adapter list's entries.
QStringList Entries(QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

bool HasEntryFor(QComboBox* list, const QString& address)
{
    return !Entries(list).filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(address) +
                                                    QStringLiteral(" \\(")))
                .isEmpty();
}

int EntryFor(QComboBox* list, const QString& address)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).startsWith(address + QStringLiteral(" (")))
            return i;
    }
    return -1;
}

// A veth pair in the test's namespace: `name` with `address`, its peer
// left down unless `peerUp`.
void AddVeth(const QString& name, const QString& address, bool up, bool peerUp)
{
    const QString peer = name + QStringLiteral("p");
    RUN_TOOL("ip", {"link", "add", name, "type", "veth", "peer", "name", peer});
    RUN_TOOL("ip", {"addr", "add", address, "dev", name});
    if (up)
        RUN_TOOL("ip", {"link", "set", name, "up"});
    if (peerUp)
        RUN_TOOL("ip", {"link", "set", peer, "up"});
}

}  // namespace

// Silence after Refresh, with the real simulator behind a firewall.
class TestSilence : public QObject {
    Q_OBJECT

    DevsimProcess sim;

private slots:
    void initTestCase() { QVERIFY2(sim.Start({"--quiet"}), qPrintable(sim.ErrorText())); }
    void cleanupTestCase() { QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText())); }
    void init() { UseLoopbackAdapter(); }
    void cleanup() { SetAdapterEnumerator({}); }

    // The firewall drops the eight devices' answers: once the wait is over
    // the status bar says that no device answered, and its tooltip says
    // why that happens. Without the firewall the same wait ends quietly.
    void refreshThatNoDeviceAnswered()
    {
        Windows ws;
        TMainF& w = ws.w();
        QCOMPARE(w.Silence().Waiting(), false);
        w.Silence().SetWait(24 * 60 * 60 * 1000);  // ended by the test
        ReplyPortFirewall firewall;
        QVERIFY2(firewall.Add(), firewall.Error().constData());

        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QVERIFY(w.Silence().Waiting());
        QTRY_COMPARE(firewall.Dropped(), 8);  // every device answered, the firewall took it
        QCOMPARE(ws.table().DeviceRowCount(), 0);
        w.Silence().Expire();
        QCOMPARE(w.StatusPanel1->text(), QStringLiteral("No device answered."));
        const QString tip = w.StatusPanel1->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("firewall must let UDP port 62631 in")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("network segment")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("powered and cabled")), qPrintable(tip));

        // The firewall gone, the devices are listed and nothing is said.
        firewall.Remove();
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().DeviceRowCount(), 8);
        w.Silence().Expire();
        QCOMPARE(w.StatusPanel1->text(), QStringLiteral("Get Device Information done."));
        QVERIFY(w.StatusPanel1->toolTip().isEmpty());
        QVERIFY(!w.Silence().Waiting());
    }

    // The wait is a real timer: without the test's hand it runs out by
    // itself after the designed wait.
    void waitRunsOutByItself()
    {
        Windows ws;
        TMainF& w = ws.w();
        ReplyPortFirewall firewall;
        QVERIFY2(firewall.Add(), firewall.Error().constData());
        w.Silence().SetWait(50);
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(w.StatusPanel1->text(), QStringLiteral("No device answered."));
    }

    // Help lists the causes too.
    void helpListsTheCauses()
    {
        Windows ws;
        auto box = AnswerNextMessageBox();
        ws.w().MnuNoAnswer->trigger();
        QTRY_VERIFY(box.Answered());
        for (const QString& cause : SilenceCauses())
            QVERIFY2(box.Text().contains(cause), qPrintable(box.Text()));
    }

    // quillon-cli discover says the same on standard error, and only when
    // nothing answered.
    void commandLineSaysSo()
    {
        {
            ReplyPortFirewall firewall;
            QVERIFY2(firewall.Add(), firewall.Error().constData());
            const CliRun run = RunCli({"discover", "--adapter", "127.0.0.1", "--wait", "300", "--rounds", "1"});
            QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
            QTRY_COMPARE(firewall.Dropped(), 8);
            QVERIFY2(run.err.contains("quillon-cli: 0 devices"), qPrintable(run.Describe()));
            QVERIFY2(run.err.contains("quillon-cli: No device answered.\n"), qPrintable(run.Describe()));
            QVERIFY2(run.err.contains("firewall must let UDP port 62631 in"), qPrintable(run.Describe()));
            QVERIFY2(run.err.contains("powered and cabled"), qPrintable(run.Describe()));
        }
        const CliRun run = RunCli({"discover", "--adapter", "127.0.0.1", "--wait", "300", "--rounds", "1"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.Describe()));
        QVERIFY2(run.err.contains("quillon-cli: 8 devices"), qPrintable(run.Describe()));
        QVERIFY2(!run.err.contains("No device answered"), qPrintable(run.Describe()));
    }

    // What the system shows about the address asked from, for every user:
    // a real interface in each state.
    void findingsOfTheAddress_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("peerUp");
        QTest::addColumn<bool>("removeAddress");
        QTest::addColumn<QString>("finding");
        QTest::newRow("up with a link") << true << true << false << "";
        QTest::newRow("no link") << true << false << false
                                 << "The address 192.0.2.1: its adapter qs0 has no link (cable unplugged?).";
        QTest::newRow("down") << false << false << false << "The address 192.0.2.1: its adapter qs0 is down.";
        QTest::newRow("address removed") << true << true << true
                                         << "The address 192.0.2.1 is no longer on this computer.";
    }
    void findingsOfTheAddress()
    {
        QFETCH(bool, up);
        QFETCH(bool, peerUp);
        QFETCH(bool, removeAddress);
        QFETCH(QString, finding);
        AddVeth(QStringLiteral("qs0"), QStringLiteral("192.0.2.1/24"), up, peerUp);
        const auto cleanup = qScopeGuard([] { RunTool(QStringLiteral("ip"), {"link", "del", "qs0"}); });
        AdapterAddress asked;
        asked.interfaceName = QStringLiteral("qs0");
        asked.address = 0xC0000201;  // 192.0.2.1
        asked.prefixLength = 24;
        if (removeAddress)
            RUN_TOOL("ip", {"addr", "del", "192.0.2.1/24", "dev", "qs0"});
        // A link comes up a moment after both ends are up.
        QTRY_COMPARE(SilenceFindings({asked}).join(QLatin1Char('|')), finding);

        // The report says the finding before the causes.
        const QStringList report = SilenceReport(SilenceFindings({asked}));
        QCOMPARE(report.first(), QStringLiteral("No device answered."));
        if (!finding.isEmpty()) {
            QCOMPARE(report.at(1), finding);
            QCOMPARE(SilenceLine({finding}), QStringLiteral("No device answered. ") + finding);
        }
    }
};

// The adapter list follows the system's addresses, with the real
// enumeration and the kernel's change messages.
class TestAdaptersComeAndGo : public QObject {
    Q_OBJECT

private slots:
    void init() { SetAdapterEnumerator({}); }
    void cleanup() { RunTool(QStringLiteral("ip"), {"link", "del", "qa0"}); }

    void entryAppearsAndGoes()
    {
        Windows ws;
        TMainF& w = ws.w();
        QCOMPARE(Entries(w.EthList), QStringList{QStringLiteral("127.0.0.1 (00:00:00:00:00:00)")});
        AddressWatch probe;
        QVERIFY(probe.FromKernel());  // the kernel tells: no polling here

        AddVeth(QStringLiteral("qa0"), QStringLiteral("192.0.2.1/24"), true, true);
        QTRY_VERIFY(HasEntryFor(w.EthList, QStringLiteral("192.0.2.1")));
        QCOMPARE(w.EthList->currentIndex(), EntryFor(w.EthList, QStringLiteral("127.0.0.1")));  // the choice stays
        QCOMPARE(SelectedLocalAddress, QStringLiteral("127.0.0.1"));

        // Chosen, then pulled out: the user is told, the loopback entry is
        // chosen instead.
        w.EthList->setCurrentIndex(EntryFor(w.EthList, QStringLiteral("192.0.2.1")));
        QCOMPARE(SelectedLocalAddress, QStringLiteral("192.0.2.1"));
        RUN_TOOL("ip", {"link", "del", "qa0"});
        QTRY_VERIFY(!HasEntryFor(w.EthList, QStringLiteral("192.0.2.1")));
        QCOMPARE(Entries(w.EthList), QStringList{QStringLiteral("127.0.0.1 (00:00:00:00:00:00)")});
        QCOMPARE(w.EthList->currentIndex(), 0);
        QCOMPARE(SelectedLocalAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(w.StatusPanel1->text(),
                 QStringLiteral("Adapter 192.0.2.1 (qa0) has gone; requests now leave from 127.0.0.1 (lo)."));

        // Plugged in again: chosen again.
        AddVeth(QStringLiteral("qa0"), QStringLiteral("192.0.2.1/24"), true, true);
        QTRY_VERIFY(HasEntryFor(w.EthList, QStringLiteral("192.0.2.1")));
        QCOMPARE(w.EthList->currentIndex(), EntryFor(w.EthList, QStringLiteral("192.0.2.1")));
        QCOMPARE(SelectedLocalAddress, QStringLiteral("192.0.2.1"));
        QCOMPARE(w.StatusPanel1->text(), QStringLiteral("Adapter 192.0.2.1 (qa0) is back and chosen again."));
    }
};

// Option > Rescan Adapters, with the enumeration replaced.
class TestRescan : public QObject {
    Q_OBJECT

    std::vector<AdapterInfo> adapters;

    void Use(std::vector<AdapterInfo> now)
    {
        adapters = std::move(now);
        SetAdapterEnumerator([this] { return std::optional<std::vector<AdapterInfo>>(adapters); });
    }
    static AdapterInfo Named(const char* name, std::uint8_t last, QStringList addresses)
    {
        AdapterInfo info = Adapter({0x02, 0, 0x5E, 0, 0x53, last}, std::move(addresses));
        info.name = QString::fromLatin1(name);
        return info;
    }

private slots:
    void cleanup() { SetAdapterEnumerator({}); }

    void rescan_data()
    {
        QTest::addColumn<int>("choose");  // entry chosen before the rescan
        QTest::addColumn<Adapters>("after");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("told");
        const AdapterInfo a = Named("eth0", 1, {"192.0.2.1"});
        const AdapterInfo b = Named("usb0", 2, {"198.51.100.1"});
        const AdapterInfo c = Named("usb1", 3, {"203.0.113.1"});
        QTest::newRow("unchanged") << 1 << std::vector<AdapterInfo>{a, b} << QStringList{"192.0.2.1", "198.51.100.1"}
                                   << 1 << "Message";
        QTest::newRow("added before the choice")
            << 1 << std::vector<AdapterInfo>{c, a, b} << QStringList{"203.0.113.1", "192.0.2.1", "198.51.100.1"} << 2
            << "Message";
        QTest::newRow("another one gone") << 1 << std::vector<AdapterInfo>{b} << QStringList{"198.51.100.1"} << 0
                                          << "Message";
        QTest::newRow("chosen one gone")
            << 1 << std::vector<AdapterInfo>{a, c} << QStringList{"192.0.2.1", "203.0.113.1"} << 0
            << "Adapter 198.51.100.1 (usb0) has gone; requests now leave from 192.0.2.1 (eth0).";
        QTest::newRow("every one gone") << 0 << std::vector<AdapterInfo>{} << QStringList{} << -1
                                        << "Adapter 192.0.2.1 (eth0) has gone; no adapter is left.";
    }
    void rescan()
    {
        QFETCH(int, choose);
        QFETCH(Adapters, after);
        QFETCH(QStringList, entries);
        QFETCH(int, chosen);
        QFETCH(QString, told);
        Use({Named("eth0", 1, {"192.0.2.1"}), Named("usb0", 2, {"198.51.100.1"})});
        Windows ws;
        TMainF& w = ws.w();
        w.EthList->setCurrentIndex(choose);
        Use(after);
        w.MnuRescan->trigger();
        QStringList shown;
        for (const QString& entry : Entries(w.EthList))
            shown << entry.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(shown, entries);
        QCOMPARE(w.EthList->currentIndex(), chosen);
        QCOMPARE(SelectedLocalAddress, chosen >= 0 ? entries[chosen] : QString());
        QCOMPARE(AdapterAddressTable[std::size_t(entries.size())], QString());
        QCOMPARE(w.StatusPanel1->text(), told);
    }

    // A failed enumeration keeps what is listed.
    void failedEnumerationKeepsTheList()
    {
        Use({Named("eth0", 1, {"192.0.2.1"})});
        Windows ws;
        SetAdapterEnumerator([] { return std::optional<std::vector<AdapterInfo>>(); });
        ws.w().MnuRescan->trigger();
        QCOMPARE(ws.w().EthList->count(), 1);
        QCOMPARE(SelectedLocalAddress, QStringLiteral("192.0.2.1"));
    }
};

// What a screen reader hears.
class TestScreenReader : public QObject {
    Q_OBJECT

    static bool Says(QWidget* root, const QString& text)
    {
        for (const AccessibleNode& node : AccessibleTree(root)) {
            if (node.name.contains(text) || node.description.contains(text))
                return true;
        }
        return false;
    }

private slots:
    void init()
    {
        SetAdapterEnumerator([] {
            return std::optional<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{
                Adapter({0x02, 0, 0x5E, 0, 0x53, 1}, {"192.0.2.1", "198.51.100.1"})});
        });
    }
    void cleanup() { SetAdapterEnumerator({}); }

    // "No match" is heard only after a search failed, and only until the
    // text changes.
    void noMatchOnlyAfterAFailedSearch()
    {
        Windows ws;
        TMainF& w = ws.w();
        QVERIFY(!Says(&w, QStringLiteral("No match")));
        QTest::keyClicks(w.EdtFind, "02-4B-7E-00-00-09");
        QVERIFY(!Says(&w, QStringLiteral("No match")));
        QTest::keyClick(w.EdtFind, Qt::Key_Return);
        QVERIFY(w.EdtFind->NoMatchShown());
        QVERIFY(Says(&w, QStringLiteral("No match")));
        QCOMPARE(w.EdtFind->NoMatchLabel()->text(), QStringLiteral("No match"));
        QTest::keyClick(w.EdtFind, Qt::Key_Backspace);
        QVERIFY(!w.EdtFind->NoMatchShown());
        QVERIFY(!Says(&w, QStringLiteral("No match")));
    }

    // The adapter list is named "Select Adapter"; its value is the chosen
    // entry, and follows the choice.
    void adapterListNameAndValue()
    {
        Windows ws;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(ws.w().EthList);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::ComboBox);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Select Adapter"));
        QCOMPARE(list->text(QAccessible::Value), QStringLiteral("192.0.2.1 (02:00:5E:00:53:01)"));
        ws.w().EthList->setCurrentIndex(1);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Select Adapter"));
        QCOMPARE(list->text(QAccessible::Value), QStringLiteral("198.51.100.1 (02:00:5E:00:53:01)"));
        QVERIFY(list->state().expandable);
        // Its children: the drop-down list and the line edit.
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(0)->object(), ws.w().EthList->view());
        QCOMPARE(list->indexOfChild(list->child(1)), 1);
        QAccessibleActionInterface* actions = list->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunTestClasses<TestSilence, TestAdaptersComeAndGo, TestRescan, TestScreenReader>(argc, argv);
}

#include "tst_desktop.moc"

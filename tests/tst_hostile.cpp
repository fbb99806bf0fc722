// Hostile devices through the real window, offscreen, inside a private
// network namespace with loopback only. Every reply is a real datagram sent
// from a socket bound to a chosen 127.x address, so the window sees the
// source addresses a device on the network would give it.
//
// TestHostileText: device texts that look like markup, entities, line
// breaks or terminal controls show as text in every widget and the process
// memory stays flat. (How promptly the window answers meanwhile is a speed,
// measured in bench/.)
// TestConflicts: answers for one MAC that disagree, or that come from
// another address than they name, mark the row; the updates ask before
// they send anything to it.
// TestDeviceBound: a flood of distinct valid replies lists 65,536 devices,
// counts the rest and keeps memory bounded (QUILLON_BENCH_SENDER names the
// sending program).
// TestTerminalText: what the program prints about its command line shows
// control characters escaped (QUILLON_APP names the program).
#include <QAbstractItemView>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <poll.h>
#include <unistd.h>

#include "AppFixture.h"
#include "ModalAnswer.h"
#include "RunTestClasses.h"
#include "WindowDriving.h"
#include "bench/BenchCommon.h"
#include "operations/ReplyListener.h"
#include "operations/TerminalSafe.h"
#include "platform/Dialogs.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"
#include "table/StatusPanels.h"

using namespace quillon;
using namespace quillon::test;
using quillon::bench::HeapInUseKiB;
using quillon::bench::RssKiB;

namespace {

constexpr MacBytes Mac{0x02, 0x4B, 0x7E, 0x00, 0x00, 0x01};
const QString ListedMac = QStringLiteral("02-4B-7E-00-00-01");

// A DiscoveryReply whose name is `name` byte for byte (at most 32 bytes).
QByteArray Reply(const Ipv4Bytes& claims, const QByteArray& name = "CAM")
{
    DiscoveryReply r;
    r.mac = Mac;
    r.ipAddress = claims;
    r.netMask = {255, 0, 0, 0};
    r.gateway = {127, 0, 0, 254};
    r.deviceName = TextField<DeviceNameWidth>(name.toStdString());
    r.version = TextField<VersionWidth>("1.0");
    r.description = TextField<DescriptionWidth>("Hall");
    const auto bytes = EncodeDiscoveryReply(r);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

QByteArray Config(const QByteArray& message)
{
    ConfigReply r;
    r.mac = Mac;
    r.message = TextField<MessageWidth>(message.toStdString());
    const auto bytes = EncodeConfigReply(r);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Sends one datagram to the window's listener from `from`.
void SendFrom(const std::string& from, const QByteArray& datagram)
{
    UdpSocket socket;
    socket.Bind(from, 0);
    socket.SendTo(datagram.constData(), std::size_t(datagram.size()), "127.0.0.1", ReplyPort);
}

// Sends and waits until the window has handled it.
void Deliver(TMainF& w, const std::string& from, const QByteArray& datagram)
{
    const std::uint64_t before = w.IdUDPServer().Handled();
    SendFrom(from, datagram);
    QTRY_VERIFY(w.IdUDPServer().Handled() > before);
}

// The tooltip the grid shows for a cell, as a user would get it.
QString GridToolTip(DeviceGrid* grid, int column, int row)
{
    const QPoint at = CellCentre(grid, column, row);
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return tip;
}

// What a rich-text tooltip reads as once rendered.
QString Rendered(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// A text for a failure message, escaped, so that the test's own output
// never carries control characters to a terminal.
QByteArray Escaped(const QString& text) { return TerminalBytes(text); }

bool SettingsLinesGone()
{
    return PwdDlg->Lines().isEmpty() && PwdDlg->CfgList()->toPlainText().isEmpty();
}

}  // namespace

class TestHostileText : public QObject {
    Q_OBJECT

private slots:
    void init() { UseLoopbackAdapter(); }
    void cleanup() { SetAdapterEnumerator({}); }

    // The same bytes as a device name and as a ConfigReply message.
    void shownAsText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("panel");   // in the status panels (one line)
        QTest::addColumn<QString>("grid");    // in the grid and the conflict texts
        QTest::addColumn<QString>("dialog");  // in dialog titles, lines and entries
        auto same = [](const QByteArray& text) {
            const QString s = QString::fromLatin1(text);
            QTest::newRow(text.constData()) << text << s << s << s;
        };
        same("<b>bold</b> <i>it</i>");
        same("<img src=\"/dev/zero\">");
        same("<a href=\"file:///\">x</a>");
        same("&lt;b&gt; &amp; &#60;");
        QTest::newRow("line breaks") << QByteArray("one\ntwo\r\nthree\vfour\f\x85" "five") << "one two three four five"
                                     << "one two  three four  five" << "onetwothree\vfour\f\u0085five";
        QTest::newRow("terminal controls") << QByteArray("\x1b[31mred\x1b[0m\x07") << "\x1b[31mred\x1b[0m\x07"
                                           << "\x1b[31mred\x1b[0m\x07" << "\x1b[31mred\x1b[0m\x07";
        QTest::newRow("C1 controls") << QByteArray("\x9b" "2J\x90q") << "\u009b2J\u0090q" << "\u009b2J\u0090q"
                                     << "\u009b2J\u0090q";
        const QByteArray full = "<u>" + QByteArray(25, 'W') + "</u>";  // 32 bytes, no NUL
        QTest::newRow("32 bytes, no NUL") << full << QString::fromLatin1(full) << QString::fromLatin1(full)
                                          << QString::fromLatin1(full);
    }
    void shownAsText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, panel);
        QFETCH(QString, grid);
        QFETCH(QString, dialog);
        Windows ws;
        TMainF& w = ws.w();
        w.grab();  // painted once before memory is measured
        const long rssBefore = RssKiB();
        const long heapBefore = HeapInUseKiB();

        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        // From loopback, naming 127.0.0.5: the row is marked, so its tooltip
        // and the update's question show the name as well.
        Deliver(w, "127.0.0.1", Reply({127, 0, 0, 5}, text));
        QCOMPARE(ws.table().RowCount(), 3);
        QVERIFY(ws.table().IsMarked(1));
        QCOMPARE(w.StatusPanel0->textFormat(), Qt::PlainText);
        QCOMPARE(w.StatusPanel0->text(), "Device : " + panel + " (" + ListedMac + ")");
        QCOMPARE(ws.table().ModelIndex(DeviceTable::ColDeviceName, 1).data().toString(), grid);
        const QString tip = GridToolTip(ws.grid(), DeviceTable::ColRowNumber, 1);
        QVERIFY2(!tip.isEmpty(), "no tooltip on the marked row");
        QCOMPARE(Rendered(tip), ws.table().ConflictText(1));
        QVERIFY2(Rendered(tip).contains("\"" + grid + "\""), Escaped(Rendered(tip)).constData());
        w.grab();

        Deliver(w, "127.0.0.5", Config(text));
        QCOMPARE(w.StatusPanel1->textFormat(), Qt::PlainText);
        QCOMPARE(w.StatusPanel1->text(), panel);
        QCOMPARE(w.StatusPanel0->text(), "Device : " + panel + " (" + ListedMac + ")");
        w.grab();

        // Update Device: the question, then the confirmation dialog.
        ClickCell(ws.grid(), DeviceTable::ColIpAddress, 1);
        QString question;
        Qt::TextFormat questionFormat = Qt::AutoText;
        auto ask = AnswerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            question = box->text();
            questionFormat = box->textFormat();
            box->grab();
            box->button(QMessageBox::Yes)->click();
        });
        QString title, lines;
        auto confirm = AnswerNextModal([&](QWidget* modal) {
            title = modal->windowTitle();
            lines = PwdDlg->CfgList()->toPlainText();
            modal->grab();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        auto cancelled = AnswerNextMessageBox();
        QTest::mouseClick(w.BtnUpdSel, Qt::LeftButton);
        QCOMPARE(questionFormat, Qt::PlainText);
        QVERIFY2(question.contains("\"" + grid + "\""), Escaped(question).constData());
        QCOMPARE(title, dialog + " (" + ListedMac + ")");
        QVERIFY2(lines.contains("Device Name     \t: " + dialog + "\n"), Escaped(lines).constData());
        QCOMPARE(cancelled.Text(), QStringLiteral("Cancel Configuration"));
        QVERIFY(SettingsLinesGone());

        // Update Multi: the selection entry.
        QString entry;
        auto pick = AnswerNextModal([&](QWidget* modal) {
            entry = CfgDlg->DevSelList()->item(0)->text();
            modal->grab();
            CfgDlg->CancelBtn()->click();
        });
        QTest::mouseClick(w.BtnUpdMul, Qt::LeftButton);
        QCOMPARE(entry, "1 - " + dialog + " (" + ListedMac + ") ");

        const long grownKiB = RssKiB() - rssBefore;
        const long heapGrownKiB = HeapInUseKiB() - heapBefore;
        const QByteArray figures = "RSS grew " + QByteArray::number(grownKiB) + " KiB, heap in use " +
                                   QByteArray::number(heapGrownKiB) + " KiB";
        qInfo("%s", figures.constData());
        QVERIFY2(heapGrownKiB <= 8 * 1024, figures.constData());
#ifdef QUILLON_SANITIZER_ALLOCATOR
        // The sanitizer keeps freed memory resident for a while.
        QVERIFY2(grownKiB <= 64 * 1024, figures.constData());
#else
        QVERIFY2(grownKiB <= 16 * 1024, figures.constData());
#endif
    }
};

class TestConflicts : public QObject {
    Q_OBJECT

    std::unique_ptr<RequestCapture> port;
    std::unique_ptr<Windows> ws;

private slots:
    void init()
    {
        UseLoopbackAdapter();
        port = std::make_unique<RequestCapture>();
        ws = std::make_unique<Windows>();
    }
    void cleanup()
    {
        ws.reset();
        port.reset();
        SetAdapterEnumerator({});
    }

    // Each answer: the address it leaves from, the last byte of the address
    // it names (127.0.0.x) and the name.
    void markedAndAsked_data()
    {
        QTest::addColumn<QStringList>("answers");  // "from claims name"
        QTest::addColumn<QString>("listed");       // the device address listed
        QTest::addColumn<QString>("why");          // part of the conflict text; empty: not marked

        QTest::newRow("one device, asked twice")
            << QStringList{"127.0.0.5 5 CAM", "127.0.0.5 5 CAM"} << "127.0.0.5" << "";
        QTest::newRow("another host with the same MAC, after")
            << QStringList{"127.0.0.5 5 CAM", "127.0.0.9 9 CAM"} << "127.0.0.5"
            << "Other: 127.0.0.9 \"CAM\" from 127.0.0.9 (differs in address, source)";
        QTest::newRow("another host with the same MAC, first")
            << QStringList{"127.0.0.9 9 CAM", "127.0.0.5 5 CAM"} << "127.0.0.9"
            << "Other: 127.0.0.5 \"CAM\" from 127.0.0.5 (differs in address, source)";
        QTest::newRow("an answer from another address than it names, after")
            << QStringList{"127.0.0.5 5 CAM", "127.0.0.9 5 CAM"} << "127.0.0.5"
            << "Other: 127.0.0.5 \"CAM\" from 127.0.0.9 (differs in source)";
        QTest::newRow("an answer from another address than it names, first")
            << QStringList{"127.0.0.9 5 CAM", "127.0.0.5 5 CAM"} << "127.0.0.5"
            << "Listed: 127.0.0.5 \"CAM\" from 127.0.0.9 (not the address it names)\n"
               "Other: 127.0.0.5 \"CAM\" from 127.0.0.5 (differs in source)";
    }
    void markedAndAsked()
    {
        QFETCH(QStringList, answers);
        QFETCH(QString, listed);
        QFETCH(QString, why);
        TMainF& w = ws->w();
        DeviceTable& table = ws->table();
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QVERIFY(port->Next(2000));  // the discovery request
        for (const QString& answer : answers) {
            const QStringList part = answer.split(' ');
            Deliver(w, part[0].toStdString(), Reply({127, 0, 0, Byte(part[1].toInt())}, part[2].toLatin1()));
        }
        QCOMPARE(table.RowCount(), 3);
        QCOMPARE(table.Cell(DeviceTable::ColDeviceIp, 1), "\n" + listed.toLatin1());
        const bool marked = !why.isEmpty();
        QCOMPARE(table.IsMarked(1), marked);
        const QModelIndex number = table.ModelIndex(DeviceTable::ColRowNumber, 1);
        QCOMPARE(number.data(Qt::BackgroundRole).isValid(), marked);
        const QString tip = Rendered(GridToolTip(ws->grid(), DeviceTable::ColRowNumber, 1));
        QVERIFY2(marked ? tip.contains(why) : tip.isEmpty(), qPrintable(tip));

        EditCell(ws->grid(), DeviceTable::ColNewPassword, 1, "newpass");
        ClickCell(ws->grid(), DeviceTable::ColIpAddress, 1);
        if (!marked) {
            // No question: straight to the password.
            auto confirm = AnswerNextModal([](QWidget* modal) {
                QVERIFY(qobject_cast<TPwdDlg*>(modal));
                QTest::keyClicks(PwdDlg->Password(), "admin");
                QTest::keyClick(modal, Qt::Key_Return);
            });
            QTest::mouseClick(w.BtnUpdSel, Qt::LeftButton);
            QVERIFY(port->Next(2000));
            return;
        }

        // Update Device, Update Multi and Update All each ask once, No by
        // default: nothing is sent and the row stays as it was.
        auto answerNo = [](QString* text) {
            return AnswerNextModal([text](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                *text = box->text();
                QTest::keyClick(box, Qt::Key_Return);  // the default button
            });
        };
        QString asked;
        {
            auto no = answerNo(&asked);
            QTest::mouseClick(w.BtnUpdSel, Qt::LeftButton);
        }
        QVERIFY2(asked.contains(why), qPrintable(asked));
        QVERIFY2(asked.endsWith("Send the new settings and the password to " + listed + " anyway?"),
                 qPrintable(asked));
        {
            auto tick = AnswerNextModal([](QWidget*) {
                CfgDlg->DevSelList()->item(0)->setCheckState(Qt::Checked);
                CfgDlg->OKBtn()->click();
            });
            auto no = answerNo(&asked);
            QTest::mouseClick(w.BtnUpdMul, Qt::LeftButton);
        }
        {
            auto no = answerNo(&asked);
            w.MnuUpdateAll->trigger();
        }
        QVERIFY(!PwdDlg->isVisible());
        QVERIFY(port->Quiet());
        QCOMPARE(table.Cell(DeviceTable::ColNewPassword, 1), QByteArray("newpass"));

        // Yes: the password is asked for and the request goes out.
        auto yes = AnswerNextModal([](QWidget* modal) {
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
        });
        auto confirm = AnswerNextModal([](QWidget* modal) {
            QVERIFY(qobject_cast<TPwdDlg*>(modal));
            QTest::keyClicks(PwdDlg->Password(), "admin");
            QTest::keyClick(modal, Qt::Key_Return);
        });
        w.MnuUpdateDev->trigger();
        const auto request = port->Next(2000);
        QVERIFY(request);
        QCOMPARE(request->mid(10, 6), QByteArray("\x02\x4B\x7E\x00\x00\x01", 6));
        QVERIFY(table.Cell(DeviceTable::ColNewPassword, 1).isEmpty());
    }
};

class TestDeviceBound : public QObject {
    Q_OBJECT

    QString sender;

private slots:
    void initTestCase()
    {
        sender = qEnvironmentVariable("QUILLON_BENCH_SENDER");
        QVERIFY2(QFileInfo(sender).isExecutable(), "QUILLON_BENCH_SENDER does not name the sender");
    }
    void init() { UseLoopbackAdapter(); }
    void cleanup() { SetAdapterEnumerator({}); }

    // 200,000 distinct valid replies from another process, each from the
    // address it names, in bursts of 25,000 (each fits the listener's
    // receive buffer, so none is lost): 65,536 are listed, the rest counted,
    // and the message panel says so once; past the full list the heap stays
    // where it was. Then the first 75,000 again from one other address,
    // twice: every row is marked and keeps one differing answer (the most
    // the conflict bookkeeping holds), left-out devices are not counted
    // again, and the second time nothing grows.
    void floodOfDistinctDevices()
    {
        constexpr long Burst = 25000;
        constexpr long Total = 200000;
        constexpr long Again = 75000;
        Windows ws;
        TMainF& w = ws.w();
        DeviceTable& table = ws.table();
        const ReplyListener& listener = w.IdUDPServer();
        QStringList boxes;
        const BoxHandler previous = SetBoxHandler([&](BoxKind, const QString& text) { boxes << text; });
        const auto restore = qScopeGuard([&] { SetBoxHandler(previous); });
        const QByteArray fullStart = "Device list full: ";
        int fullShown = 0;
        QByteArray lastMessage;
        QObject::connect(&w.Status(), &StatusPanels::textChanged, &w, [&](int panel, const QByteArray& text) {
            if (panel != StatusPanels::MessagePanel)
                return;
            if (text.startsWith(fullStart) && !lastMessage.startsWith(fullStart))
                ++fullShown;
            lastMessage = text;
        });

        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        const std::uint64_t receivedBefore = listener.Received();
        std::uint64_t sent = 0;
        // Sends devices first.. first+count-1 in bursts and waits until the
        // window has handled every one.
        auto send = [&](long first, long count, const QString& source) {
            for (long from = first; from < first + count; from += Burst) {
                QProcess burst;
                burst.start(sender, {QStringLiteral("replies"), QString::number(Burst), QStringLiteral("--first"),
                                     QString::number(from), QStringLiteral("--source"), source});
                QVERIFY(burst.waitForStarted());
                QTRY_VERIFY_WITH_TIMEOUT(burst.state() == QProcess::NotRunning, 60000);
                QCOMPARE(burst.exitCode(), 0);
                sent += Burst;
                QTRY_VERIFY_WITH_TIMEOUT(listener.Received() - receivedBefore == sent
                                             && listener.Handled() == listener.Received(),
                                         60000);
            }
        };
        QElapsedTimer clock;
        clock.start();
        const long heapBefore = HeapInUseKiB();
        const long rssBefore = RssKiB();
        send(1, Again, "claimed");
        const long heapFull = HeapInUseKiB();
        send(Again + 1, Total - Again, "claimed");
        if (QTest::currentTestFailed())
            return;
        const long heapListed = HeapInUseKiB();

        QCOMPARE(table.DeviceRowCount(), DeviceTable::MaxDevices);
        QCOMPARE(table.Cell(DeviceTable::ColMac, 65536), QByteArray("02-4B-7E-01-00-00"));
        QCOMPARE(table.FindRowByMac("02-4B-7E-01-00-01"), DeviceTable::NoRow);
        QVERIFY(!table.IsMarked(1) && !table.IsMarked(65536));
        QCOMPARE(table.LeftOutCount(), int(Total) - DeviceTable::MaxDevices);
        const QString fullText = QStringLiteral("Device list full: 65536 devices listed, 134464 left out.");
        QCOMPARE(w.StatusPanel1->text(), fullText);

        send(1, Again, "127.0.0.1");
        const long heapMarked = HeapInUseKiB();
        send(1, Again, "127.0.0.1");
        if (QTest::currentTestFailed())
            return;
        const long heapEnd = HeapInUseKiB();
        const long rssEnd = RssKiB();
        const double seconds = double(clock.elapsed()) / 1000;

        const QByteArray figures =
            QByteArray::number(qulonglong(sent)) + " replies in " + QByteArray::number(seconds, 'f', 1) +
            " s; heap in use " + QByteArray::number(heapBefore) + " KiB, list full " + QByteArray::number(heapFull) +
            ", after 200,000 " + QByteArray::number(heapListed) + ", every row marked " +
            QByteArray::number(heapMarked) + ", again " + QByteArray::number(heapEnd) + " KiB; RSS " +
            QByteArray::number(rssBefore) + " -> " + QByteArray::number(rssEnd) + " KiB";
        qInfo("%s", figures.constData());
        QVERIFY(table.IsMarked(1) && table.IsMarked(65536));
        QVERIFY2(table.ConflictText(65536).contains("2 answers differed"), qPrintable(table.ConflictText(65536)));
        QCOMPARE(table.Cell(DeviceTable::ColDeviceIp, 65536), QByteArray("\n127.2.0.0"));  // the first answer's
        QCOMPARE(table.LeftOutCount(), int(Total) - DeviceTable::MaxDevices);
        QCOMPARE(w.StatusPanel1->text(), fullText);
        QCOMPARE(fullShown, 1);
        QCOMPARE(boxes, QStringList());
        // Past the full list only the bit per left-out device (2 MiB) and
        // the listener's hand-over, nothing per reply; a second differing
        // answer only counts.
        QVERIFY2(heapListed - heapFull <= 8 * 1024, figures.constData());
        QVERIFY2(heapEnd - heapMarked <= 8 * 1024, figures.constData());
        // All of it: at most 2 KiB per listed device.
        QVERIFY2(heapEnd - heapBefore <= 2 * DeviceTable::MaxDevices, figures.constData());

        // The next round lists again from row 1.
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QCOMPARE(table.DeviceRowCount(), 0);
        QCOMPARE(table.LeftOutCount(), 0);
        QProcess again;
        again.start(sender, {QStringLiteral("replies"), QStringLiteral("10"), QStringLiteral("--first"),
                             QStringLiteral("150001")});
        QVERIFY(again.waitForStarted());
        QTRY_COMPARE(table.DeviceRowCount(), 10);
        QCOMPARE(w.StatusPanel1->text(), QStringLiteral("Get Device Information done."));
        QCOMPARE(fullShown, 1);
        again.waitForFinished();
    }
};

// The window prints to the terminal only when its command line is wrong; the
// text it echoes shows control characters escaped. QUILLON_APP names the
// program.
class TestTerminalText : public QObject {
    Q_OBJECT

private slots:
    void argumentsEscaped_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("option with an escape sequence")
            << QByteArray("--x\x1b[2J") << QByteArray("quillon: Unknown option 'x\\x1b[2J'.\n");
        QTest::newRow("argument with a title sequence")
            << QByteArray("a\x1b]0;owned\x07") << QByteArray("quillon: unexpected argument \"a\\x1b]0;owned\\x07\"\n");
        QTest::newRow("argument with a C1 control") << QByteArray("b\xc2\x9b" "31m")
                                                    << QByteArray("quillon: unexpected argument \"b\\x9b31m\"\n");
        // A backslash is doubled, so that typed "\x1b" never reads like an
        // escaped ESC; characters past ASCII show as their bytes.
        QTest::newRow("typed escape text") << QByteArray("c\\x1b") << QByteArray("quillon: unexpected argument \"c\\\\x1b\"\n");
        QTest::newRow("accent and euro sign") << QByteArray("d\xc3\xa9\xe2\x82\xac")
                                              << QByteArray("quillon: unexpected argument \"d\\xe9\\xe2\\x82\\xac\"\n");
    }
    void argumentsEscaped()
    {
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, printed);
        const QString program = qEnvironmentVariable("QUILLON_APP");
        QVERIFY2(QFileInfo(program).isExecutable(), "QUILLON_APP does not name the program");
        QProcess quillon;
        quillon.start(program, {QString::fromUtf8(argument)});
        QVERIFY(quillon.waitForFinished(30000));
        QCOMPARE(quillon.exitCode(), 1);
        const QByteArray errors = quillon.readAllStandardError();
        QVERIFY2(errors.contains(printed), Escaped(QString::fromUtf8(errors)).constData());
        for (char c : errors) {
            const auto u = static_cast<unsigned char>(c);
            QVERIFY2(c == '\n' || (u >= 0x20 && u != 0x7F), Escaped(QString::fromUtf8(errors)).constData());
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return quillon::test::RunTestClasses<TestHostileText, TestConflicts, TestDeviceBound, TestTerminalText>(argc, argv);
}

#include "tst_hostile.moc"

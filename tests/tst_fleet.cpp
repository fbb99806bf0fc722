// The window with a fleet: each row's outcome after an update, the hints
// about duplicate addresses and foreign subnets, and the device list saved
// and a plan loaded. The real main window offscreen against the real
// simulator, inside a private network namespace with loopback only.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "AppFixture.h"
#include "DevsimProcess.h"
#include "ModalAnswer.h"
#include "WindowDriving.h"
#include "app/MainWindow.h"
#include "app/PwdDlg.h"
#include "platform/Dialogs.h"
#include "platform/FileChooser.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"
#include "table/DeviceTable.h"
#include "table/RowHints.h"

using namespace quillon;
using namespace quillon::test;
using State = RowHints::State;

namespace {

// Adapters with the prefix lengths the hints need.
void UseAdapters(const QStringList& addresses, const QList<int>& prefixes)
{
    SetAdapterEnumerator([=] {
        AdapterInfo info = Adapter({0x02, 0, 0x5E, 0, 0x53, 1}, addresses);
        info.prefixLengths = prefixes;
        info.name = QStringLiteral("lo");
        info.loopback = true;
        return std::optional<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{info});
    });
}

QByteArray Mac(int device)
{
    return "02-4B-7E-00-00-" + QByteArray::number(device, 16).toUpper().rightJustified(2, '0');
}

// The texts a row shows beside its cells.
QString ToolTip(DeviceTable& table, int row)
{
    return table.ModelIndex(DeviceTable::ColIpAddress, row).data(Qt::ToolTipRole).toString();
}
QString Explanation(DeviceTable& table, int row)
{
    return table.ModelIndex(DeviceTable::ColMac, row).data(Qt::AccessibleDescriptionRole).toString();
}
QColor Tint(DeviceTable& table, int column, int row)
{
    const QVariant brush = table.ModelIndex(column, row).data(Qt::BackgroundRole);
    return brush.canConvert<QBrush>() ? brush.value<QBrush>().color() : QColor();
}

// Records the message boxes instead of showing them.
struct Boxes {
    Boxes() { previous = SetBoxHandler([this](BoxKind, const QString& text) { texts << text; }); }
    ~Boxes() { SetBoxHandler(previous); }
    QStringList texts;
    BoxHandler previous;
};

// Answers the file dialogs with a fixed path.
struct ChosenFile {
    explicit ChosenFile(QString path)
    {
        previous = SetFileChooser([this, path](const FileRequest& request) {
            requests << request;
            return path;
        });
    }
    ~ChosenFile() { SetFileChooser(previous); }
    QList<FileRequest> requests;
    FileChooserHandler previous;
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

}  // namespace

class TestFleet : public QObject {
    Q_OBJECT

    DevsimProcess sim;
    std::unique_ptr<Windows> ws;

    void StartSim(const QStringList& arguments)
    {
        if (sim.Process().state() != QProcess::NotRunning)
            QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
        QVERIFY2(sim.Start(QStringList{"--quiet"} + arguments), qPrintable(sim.ErrorText()));
    }
    void Refresh(int devices)
    {
        QTest::mouseClick(ws->w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws->table().RowCount(), devices + 2);
    }
    int RowOf(int device) { return ws->table().FindRowByMac(Mac(device)); }
    // Update Device on the device's row, confirmed with `password`.
    void Update(int device, const QString& password)
    {
        // Selecting the cell enables Update Device (a click on the current
        // cell would open its editor instead).
        QVERIFY(ws->table().SelectCell(DeviceTable::ColNewPassword, RowOf(device)));
        auto answer = ConfirmWith(password);
        QTest::mouseClick(ws->w().BtnUpdSel, Qt::LeftButton);
        QVERIFY(answer.Answered());
    }
    State StateOf(int device) { return ws->w().Hints().OutcomeOf(RowOf(device)).state; }

private slots:
    void init() { UseAdapters({"127.0.0.1"}, {8}); }
    void cleanup()
    {
        ws.reset();
        if (sim.Process().state() != QProcess::NotRunning)
            QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText()));
        SetAdapterEnumerator({});
    }

    // Sent, then the device's answer, or "no answer" after the timeout: the
    // row shows each; the status bar keeps its texts.
    void outcomes()
    {
        StartSim({});
        ws = std::make_unique<Windows>();
        Refresh(8);
        DeviceTable& table = ws->table();

        Update(1, "admin");
        QTRY_COMPARE(StateOf(1), State::Success);
        QVERIFY(ToolTip(table, RowOf(1)).contains(QStringLiteral("Setting OK")));
        QCOMPARE(Tint(table, DeviceTable::ColIpAddress, RowOf(1)), RowHints::OutcomeColour(State::Success));
        QCOMPARE(Tint(table, DeviceTable::ColMac, RowOf(1)), QColor());  // no hint
        QCOMPARE(ws->w().StatusPanel1->text(), QStringLiteral("Setting OK"));
        QCOMPARE(ws->w().StatusPanel0->text(), QStringLiteral("Device : SIM-1 (02-4B-7E-00-00-01)"));

        Update(2, "wrong");
        QTRY_COMPARE(StateOf(2), State::WrongPassword);
        QVERIFY(ToolTip(table, RowOf(2)).contains(QStringLiteral("Password Error")));
        QCOMPARE(Tint(table, DeviceTable::ColDescription, RowOf(2)), RowHints::OutcomeColour(State::WrongPassword));
        QCOMPARE(ws->w().StatusPanel1->text(), QStringLiteral("Password Error"));
        QCOMPARE(StateOf(1), State::Success);  // the other rows keep theirs
        QCOMPARE(StateOf(5), State::None);

        // Devices 3 and 4 fall silent.
        StartSim({"--silent", "3", "--silent", "4"});
        QElapsedTimer clock;
        clock.start();
        Update(3, "admin");
        QCOMPARE(StateOf(3), State::Sent);
        QCOMPARE(Tint(table, DeviceTable::ColNewPassword, RowOf(3)), RowHints::OutcomeColour(State::Sent));
        QVERIFY(Explanation(table, RowOf(3)).contains(QStringLiteral("waiting")));
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(3), State::NoAnswer, 6000);
        QVERIFY2(clock.elapsed() >= TMainF::AnswerTimeoutMs - 100, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(Explanation(table, RowOf(3)).contains(QStringLiteral("No answer")));
        QVERIFY(!Explanation(table, RowOf(3)).contains(QStringLiteral("Force Broadcast")));  // in the subnet
        QCOMPARE(ws->w().Outcomes().Retransmissions(), 0u);  // sent once, never again

        // An answer after the timeout still shows.
        UdpSocket socket;
        socket.Bind("127.0.0.1", 0);
        ConfigReply late;
        late.mac = {0x02, 0x4B, 0x7E, 0, 0, 3};
        late.message = TextField<MessageWidth>("Setting OK");
        const auto lateBytes = EncodeConfigReply(late);
        socket.SendTo(lateBytes.data(), lateBytes.size(), "127.0.0.1", ReplyPort);
        QTRY_COMPARE(StateOf(3), State::Success);
        // ... but an answer for a row nothing was sent to changes nothing.
        late.mac = {0x02, 0x4B, 0x7E, 0, 0, 6};
        const auto strayBytes = EncodeConfigReply(late);
        socket.SendTo(strayBytes.data(), strayBytes.size(), "127.0.0.1", ReplyPort);
        QTRY_COMPARE(ws->w().StatusPanel0->text(), QStringLiteral("Device : SIM-6 (02-4B-7E-00-00-06)"));
        QCOMPARE(StateOf(6), State::None);

        // Another message, as the device sent it: shown with its control
        // characters visible, never as markup.
        Update(4, "admin");
        ConfigReply reply;
        reply.mac = {0x02, 0x4B, 0x7E, 0, 0, 4};
        reply.message = TextField<MessageWidth>("Busy <b>\x1b[31m");
        const auto bytes = EncodeConfigReply(reply);
        socket.SendTo(bytes.data(), bytes.size(), "127.0.0.1", ReplyPort);
        QTRY_COMPARE(StateOf(4), State::OtherMessage);
        QCOMPARE(Explanation(table, RowOf(4)), QStringLiteral("The device answered: Busy <b>\\x1b[31m"));
        QVERIFY(ToolTip(table, RowOf(4)).contains(QStringLiteral("Busy &lt;b&gt;\\x1b[31m")));
        QCOMPARE(Tint(table, DeviceTable::ColIpAddress, RowOf(4)), RowHints::OutcomeColour(State::OtherMessage));

        // Refresh starts afresh.
        StartSim({});
        Refresh(8);
        for (int device = 1; device <= 8; ++device)
            QCOMPARE(StateOf(device), State::None);
    }

    // A device outside the chosen adapter's subnet that does not answer: the
    // row says to tick Control Packet Force Broadcast, unless the request was
    // broadcast already.
    void noAnswerOutsideTheSubnet()
    {
        UseAdapters({"127.0.0.1"}, {24});  // the devices, on 127.0.1.x, lie outside
        StartSim({"--count", "3"});
        ws = std::make_unique<Windows>();
        Refresh(3);
        DeviceTable& table = ws->table();
        QVERIFY(ws->w().Hints().IsOutsideSubnet(RowOf(3)));
        StartSim({"--count", "3", "--silent", "3"});

        Update(3, "admin");
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(3), State::NoAnswer, 6000);
        QVERIFY2(Explanation(table, RowOf(3)).contains(QStringLiteral("tick Control Packet Force Broadcast")),
                 qPrintable(Explanation(table, RowOf(3))));
        QVERIFY(Explanation(table, RowOf(3)).contains(QStringLiteral("127.0.1.3 lies outside")));
        QVERIFY(!ToolTip(table, RowOf(3)).isEmpty());

        ws->w().ChkBcast->setChecked(true);
        Update(3, "admin");
        QCOMPARE(StateOf(3), State::Sent);
        QTRY_COMPARE_WITH_TIMEOUT(StateOf(3), State::NoAnswer, 6000);
        QVERIFY(!Explanation(table, RowOf(3)).contains(QStringLiteral("tick Control Packet")));
        QVERIFY(Explanation(table, RowOf(3)).contains(QStringLiteral("No answer")));
    }

    // Duplicate addresses and devices outside the subnet are tinted with a
    // tooltip that says why; a change of adapter recomputes the subnet hints.
    void hints()
    {
        UseAdapters({"127.0.0.1", "198.51.100.1"}, {8, 24});
        StartSim({"--count", "4", "--same-ip", "--device", "203.0.113.50,255.255.255.0,203.0.113.1"});
        ws = std::make_unique<Windows>();
        Refresh(5);
        DeviceTable& table = ws->table();
        const QColor hint = RowHints::HintColour();

        // Devices 1 and 2 share 127.0.1.1.
        for (int device : {1, 2}) {
            QCOMPARE(Tint(table, DeviceTable::ColDeviceIp, RowOf(device)), hint);
            QCOMPARE(Tint(table, DeviceTable::ColRowNumber, RowOf(device)), hint);
            QCOMPARE(Tint(table, DeviceTable::ColIpAddress, RowOf(device)), QColor());  // no outcome yet
            QVERIFY2(Explanation(table, RowOf(device)).contains(QStringLiteral("DeviceIP 127.0.1.1 is listed 2 times")),
                     qPrintable(Explanation(table, RowOf(device))));
        }
        // Device 5 sits on 203.0.113.50.
        QCOMPARE(Tint(table, DeviceTable::ColMac, RowOf(5)), hint);
        QVERIFY(Explanation(table, RowOf(5)).contains(QStringLiteral("203.0.113.50 lies outside the chosen adapter's "
                                                                     "subnet (127.0.0.0/8)")));
        for (int device : {3, 4}) {
            QCOMPARE(Tint(table, DeviceTable::ColMac, RowOf(device)), QColor());
            QVERIFY(ToolTip(table, RowOf(device)).isEmpty());
        }

        // The other adapter: every device is outside 198.51.100.0/24.
        ws->w().EthList->setCurrentIndex(1);
        for (int device = 1; device <= 5; ++device) {
            QCOMPARE(Tint(table, DeviceTable::ColMac, RowOf(device)), hint);
            QVERIFY(Explanation(table, RowOf(device)).contains(QStringLiteral("(198.51.100.0/24)")));
        }
        ws->w().EthList->setCurrentIndex(0);
        QCOMPARE(Tint(table, DeviceTable::ColMac, RowOf(3)), QColor());
        QCOMPARE(Tint(table, DeviceTable::ColMac, RowOf(5)), hint);

        // A device whose answer came from another address than it names: the
        // table marks it, and the row says why with the other hints.
        DiscoveryReply reply;
        reply.mac = {0x02, 0x4B, 0x7E, 0, 0, 0x42};
        reply.ipAddress = {127, 0, 0, 66};
        reply.netMask = {255, 0, 0, 0};
        reply.deviceName = TextField<DeviceNameWidth>("ELSEWHERE");
        const auto bytes = EncodeDiscoveryReply(reply);
        UdpSocket socket;
        socket.Bind("127.0.0.1", 0);
        socket.SendTo(bytes.data(), bytes.size(), "127.0.0.1", ReplyPort);
        QTRY_COMPARE(table.RowCount(), 8);
        const int marked = table.FindRowByMac("02-4B-7E-00-00-42");
        QVERIFY(table.IsMarked(marked));
        QCOMPARE(Tint(table, DeviceTable::ColRowNumber, marked), hint);
        QCOMPARE(Tint(table, DeviceTable::ColDeviceName, marked), hint);
        QVERIFY(!table.ConflictText(marked).isEmpty());
        QCOMPARE(Explanation(table, marked), table.ConflictText(marked));
        QVERIFY(ToolTip(table, marked).contains(table.ConflictText(marked).toHtmlEscaped()));
        QVERIFY(!table.IsMarked(RowOf(3)));  // the simulator's devices answer from their own addresses

        // Help has the legend.
        auto box = AnswerNextMessageBox();
        ws->w().MnuLegend->trigger();
        QVERIFY(box.Answered());
        QVERIFY(box.Text().startsWith(QStringLiteral("Row colours")));
        QVERIFY(box.Text().contains(QStringLiteral("outside the chosen adapter's")));
    }

    // A new IP that another row uses is warned about when the edit ends; the
    // text stays.
    void newIpAlreadyUsed()
    {
        StartSim({"--count", "6"});
        ws = std::make_unique<Windows>();
        Refresh(6);
        DeviceTable& table = ws->table();
        const int row5 = RowOf(5);
        {
            auto box = AnswerNextMessageBox();
            EditCell(ws->grid(), DeviceTable::ColIpAddress, row5, "127.0.1.2");
            QTRY_VERIFY(box.Answered());
            QCOMPARE(box.Text(), QStringLiteral("IP address 127.0.1.2 is already used by row %1 (02-4B-7E-00-00-02) "
                                                "as its DeviceIP.")
                                     .arg(RowOf(2)));
        }
        QCOMPARE(table.Cell(DeviceTable::ColIpAddress, row5), QByteArray("127.0.1.2"));

        Boxes boxes;
        EditCell(ws->grid(), DeviceTable::ColIpAddress, RowOf(6), "10.9.9.9");  // free
        EditCell(ws->grid(), DeviceTable::ColIpAddress, RowOf(4), "127.0.1.4");  // its own
        EditCell(ws->grid(), DeviceTable::ColIpAddress, RowOf(3), "10.9.9.9");
        // The third edit's warning comes after any of the first two: once it
        // is there, it is the only one.
        const QString warning = QStringLiteral("IP address 10.9.9.9 is already used by row %1 "
                                               "(02-4B-7E-00-00-06) as its new IP Address.")
                                    .arg(RowOf(6));
        QTRY_VERIFY(boxes.texts.contains(warning));
        QCOMPARE(boxes.texts, QStringList{warning});
        QCOMPARE(table.Cell(DeviceTable::ColIpAddress, RowOf(3)), QByteArray("10.9.9.9"));
    }

    // Save Device List writes the devices as quillon-cli discover does; the
    // saved file, edited into a plan, fills the cells when loaded.
    void saveAndLoad_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("CSV") << "csv";
        QTest::newRow("JSON") << "json";
    }
    void saveAndLoad()
    {
        QFETCH(QString, suffix);
        StartSim({"--count", "4"});
        ws = std::make_unique<Windows>();
        Refresh(4);
        DeviceTable& table = ws->table();
        QTemporaryDir dir;
        const QString saved = dir.filePath("fleet." + suffix);
        {
            ChosenFile chooser(saved);
            QTest::keyClick(&ws->w(), Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(chooser.requests.size(), 1);
            QCOMPARE(int(chooser.requests[0].kind), int(FileChoice::Save));
        }
        const QByteArray text = ReadFile(saved);
        QVERIFY(!text.isEmpty());

        // One device per listed row, in the table's order.
        QByteArray plan;
        if (suffix == QLatin1String("csv")) {
            const QList<QByteArray> lines = text.split('\n');
            QCOMPARE(lines.size(), 6);  // header, four devices, the end
            QCOMPARE(lines[0], QByteArray("mac,name,version,ip,mask,gateway,description,heard_on,source"));
            for (int row = 1; row <= 4; ++row) {
                const QByteArray mac = table.Cell(DeviceTable::ColMac, row);
                const QByteArray n = mac.right(1);
                QCOMPARE(lines[row], mac + ",SIM-" + n + ",1.0.3,127.0.1." + n +
                                         ",255.0.0.0,127.0.0.254,Simulated device,127.0.0.1,127.0.1." + n);
            }
            // Into a plan: device 2 moves and gets a description and a new
            // password; the device-list columns stay and are ignored.
            QByteArray edited = lines[0] + ",new_password\n";
            for (int row = 1; row <= 4; ++row) {
                QByteArray line = lines[row] + ",";
                if (line.startsWith(Mac(2)))
                    line = Mac(2) + ",SIM-2,1.0.3,127.0.2.2,255.255.0.0,127.0.0.1,Lobby,,,secret";
                edited += line + "\n";
            }
            plan = edited;
        } else {
            const QJsonArray devices = QJsonDocument::fromJson(text).array();
            QCOMPARE(devices.size(), 4);
            for (int row = 1; row <= 4; ++row) {
                const QJsonObject device = devices[row - 1].toObject();
                const QString n = QString::fromLatin1(table.Cell(DeviceTable::ColMac, row).right(1));
                QCOMPARE(device.value("mac").toString(), QString::fromLatin1(table.Cell(DeviceTable::ColMac, row)));
                QCOMPARE(device.value("name").toString(), "SIM-" + n);
                QCOMPARE(device.value("ip").toString(), "127.0.1." + n);
                QCOMPARE(device.value("mask").toString(), QStringLiteral("255.0.0.0"));
                QCOMPARE(device.value("description").toString(), QStringLiteral("Simulated device"));
                QCOMPARE(device.value("heard_on").toArray(), QJsonArray{QStringLiteral("127.0.0.1")});
            }
            QJsonArray edited;
            for (const QJsonValue& value : devices) {
                QJsonObject device = value.toObject();
                if (device.value("mac").toString() == QLatin1String(Mac(2))) {
                    device["ip"] = "127.0.2.2";
                    device["mask"] = "255.255.0.0";
                    device["gateway"] = "127.0.0.1";
                    device["description"] = "Lobby";
                    device["new_password"] = "secret";
                }
                edited.append(device);
            }
            plan = QJsonDocument(edited).toJson();
        }
        const QString planPath = dir.filePath("plan." + suffix);
        WriteFile(planPath, plan);
        {
            Boxes boxes;
            ChosenFile chooser(planPath);
            QTest::keyClick(&ws->w(), Qt::Key_O, Qt::ControlModifier);
            QCOMPARE(chooser.requests.size(), 1);
            QCOMPARE(boxes.texts, QStringList());  // no problems, nothing to say
        }
        const int row2 = RowOf(2);
        QCOMPARE(table.Cell(DeviceTable::ColIpAddress, row2), QByteArray("127.0.2.2"));
        QCOMPARE(table.Cell(DeviceTable::ColNetMask, row2), QByteArray("255.255.0.0"));
        QCOMPARE(table.Cell(DeviceTable::ColGateway, row2), QByteArray("127.0.0.1"));
        QCOMPARE(table.Cell(DeviceTable::ColDescription, row2), QByteArray("Lobby"));
        QCOMPARE(table.Cell(DeviceTable::ColNewPassword, row2), QByteArray("secret"));
        QCOMPARE(table.ModelIndex(DeviceTable::ColIpAddress, RowOf(3)).data().toString(), QStringLiteral("127.0.1.3"));
        QVERIFY(table.Cell(DeviceTable::ColNewPassword, RowOf(3)).isEmpty());

        // The filled row goes to the device as it stands.
        Update(2, "admin");
        QTRY_COMPARE(StateOf(2), State::Success);
        Refresh(4);
        QCOMPARE(table.ModelIndex(DeviceTable::ColDeviceIp, RowOf(2)).data().toString(), QStringLiteral("127.0.2.2"));
        QCOMPARE(table.ModelIndex(DeviceTable::ColDescription, RowOf(2)).data().toString(), QStringLiteral("Lobby"));
    }

    // Unknown MACs and the plan's faults come together in one message box;
    // the rows without a fault are filled all the same.
    void planProblemsInOneBox()
    {
        StartSim({"--count", "3"});
        ws = std::make_unique<Windows>();
        Refresh(3);
        QTemporaryDir dir;
        const QString path = dir.filePath("plan.csv");
        WriteFile(path, "mac,ip,mask,description\n"
                        "02-4B-7E-00-00-01,127.0.5.1,,Hall\n"
                        "02-4B-7E-00-00-99,127.0.5.9,,\n"
                        "02:4b:7e:00:00:02,127.0.5.2,255.0.255.0,\n"
                        "02-4B-7E-00-00-03,127.0.5.1,,\n");
        ChosenFile chooser(path);
        auto box = AnswerNextMessageBox();
        ws->w().MnuLoadPlan->trigger();
        QVERIFY(box.Answered());
        const QStringList lines = box.Text().split('\n');
        QVERIFY2(lines[0].startsWith(QStringLiteral("1 device(s) filled from the plan plan.csv")), qPrintable(box.Text()));
        QVERIFY2(box.Text().contains(QStringLiteral("line 3: 02-4B-7E-00-00-99 was not discovered")), qPrintable(box.Text()));
        QVERIFY2(box.Text().contains(QStringLiteral("line 4:")) && box.Text().contains(QStringLiteral("255.0.255.0")),
                 qPrintable(box.Text()));
        QVERIFY2(box.Text().contains(QStringLiteral("line 5:")) && box.Text().contains(QStringLiteral("127.0.5.1")),
                 qPrintable(box.Text()));
        DeviceTable& table = ws->table();
        QCOMPARE(table.Cell(DeviceTable::ColDescription, RowOf(1)), QByteArray("Hall"));  // line 2 has no fault of its own
        QCOMPARE(table.ModelIndex(DeviceTable::ColIpAddress, RowOf(2)).data().toString(), QStringLiteral("127.0.1.2"));
        QCOMPARE(table.ModelIndex(DeviceTable::ColIpAddress, RowOf(3)).data().toString(), QStringLiteral("127.0.1.3"));

        // Cancelled file dialogs do nothing.
        ChosenFile cancelled{QString()};
        Boxes boxes;
        ws->w().MnuLoadPlan->trigger();
        ws->w().MnuSave->trigger();
        QCOMPARE(boxes.texts, QStringList());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFleet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fleet.moc"

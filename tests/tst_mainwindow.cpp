// The real main window, offscreen, driven with QTest against the device
// simulator. Runs inside a private network namespace with loopback only.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "Accessibility.h"
#include "AppFixture.h"
#include "CaptionFit.h"
#include "DevsimProcess.h"
#include "ModalAnswer.h"
#include "RunTestClasses.h"
#include "app/CfgDlg.h"
#include "app/DesignFont.h"
#include "app/DeviceGrid.h"
#include "app/FindField.h"
#include "app/MainWindow.h"
#include "app/PwdDlg.h"
#include "operations/LocalAddress.h"
#include "operations/ReplyListener.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"
#include "table/StatusPanels.h"
#include "platform/Adapters.h"
#include "platform/Dialogs.h"
#include "table/DeviceTable.h"

using namespace quillon;
using namespace quillon::test;

using Adapters = std::vector<AdapterInfo>;
// Registers the adapter vector alias as a metatype, which QTest::addColumn and QFETCH need for the
// adapters column of TestAdapterSelection; the alias gives the type one plain name the macros can
// take.
Q_DECLARE_METATYPE(Adapters)

namespace {

// Short helper so each button-state check below reads as one condition.
bool Enabled(QPushButton* b) { return b->isEnabled(); }

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registers this object for both web schemes, so QDesktopServices::openUrl calls the open
    // slot, named here by string, instead of asking the desktop; the string must match the slot's
    // name.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    // Unregisters both schemes on destruction, so a later openUrl in the run is not routed to a
    // deleted object.
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Every URL handed over, in call order; the website case reads it by index.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Every case in this class runs against one simulator process, which is started once for the
// class; each case declares its own Windows object at its start.
class TestMainWindow : public QObject {
    Q_OBJECT

    DevsimProcess sim;

private slots:
    // Starts the simulator before the first case; if this check fails, QTest runs none of this
    // class's cases, and the error text says why.
    void initTestCase()
    {
        QVERIFY2(sim.Start({"--quiet"}), qPrintable(sim.ErrorText()));
    }
    // Stops the simulator after the last case, again reporting its error text on failure.
    void cleanupTestCase() { QVERIFY2(sim.Stop(), qPrintable(sim.ErrorText())); }
    // Runs before every case, so each case begins with the loopback adapter in place.
    void init() { UseLoopbackAdapter(); }
    // After every case, passes SetAdapterEnumerator an empty function, the counterpart of init's
    // call.
    void cleanup() { SetAdapterEnumerator({}); }

    void startUpState()
    {
        Windows ws;
        TMainF& w = ws.w();
        QCOMPARE(w.windowTitle(), QStringLiteral("CORVANE Quillon"));
        // Before any Refresh only Refresh and Exit are usable; the four device buttons are enabled
        // later by a refresh or a row choice, as the cases below show.
        QVERIFY(Enabled(w.BtnRefresh) && Enabled(w.BtnExit));
        QVERIFY(!Enabled(w.BtnUpdSel) && !Enabled(w.BtnUpdMul) && !Enabled(w.BtnUpdAll) && !Enabled(w.BtnConDev));
        // Broadcast starts off both in the check box and in its menu mark, which
        // forceBroadcastToggle treats as two separate states.
        QVERIFY(!w.ChkBcast->isChecked());
        QVERIFY(!w.MnuBcast->isChecked());
        QCOMPARE(w.StatusPanel0->text(), QStringLiteral("Device"));
        QCOMPARE(w.StatusPanel1->text(), QStringLiteral("Message"));
        // Column 1 is headed as the MAC column; the widths of columns 0 and 9 equal the first and
        // last designed widths used in growingWindow.
        QCOMPARE(w.DevList->horizontalHeader()->model()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("MAC Address"));
        QCOMPARE(w.DevList->columnWidth(9), 116);
        QCOMPARE(w.DevList->columnWidth(0), 16);
        // The UDP server reports itself active right after construction, unlike in secondCopy,
        // where its port is already taken.
        QVERIFY(w.IdUDPServer().IsActive());
        // Every action found among the window's children is enabled at start, menu items included.
        for (QAction* a : w.findChildren<QAction*>())
            QVERIFY(a->isEnabled());
        // The designed size, wider by what the columns need for their texts.
        QCOMPARE(w.centralWidget()->size(), QSize(822 + w.DevList->FittedExtraWidth(), 296));
    }

    // Each row names a control by objectName, its geometry at the designed 822 by 296 client size,
    // and its caption; an empty caption means no text check for a label.
    void controlGeometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Logo") << "Logo" << QRect(672, 0, 150, 50) << "";
        QTest::newRow("Label1") << "Label1" << QRect(48, 208, 95, 16) << "Select Adapter :";
        QTest::newRow("DevList") << "DevList" << QRect(0, 80, 793, 121) << "";
        QTest::newRow("BtnRefresh") << "BtnRefresh" << QRect(216, 8, 80, 33) << "Refresh";
        QTest::newRow("BtnExit") << "BtnExit" << QRect(344, 8, 80, 33) << "Exit";
        QTest::newRow("BtnUpdSel") << "BtnUpdSel" << QRect(176, 240, 90, 36) << "Update Device";
        QTest::newRow("BtnUpdMul") << "BtnUpdMul" << QRect(288, 240, 90, 36) << "Update Multi";
        QTest::newRow("BtnUpdAll") << "BtnUpdAll" << QRect(392, 240, 90, 36) << "Update All";
        QTest::newRow("BtnConDev") << "BtnConDev" << QRect(528, 240, 100, 36) << "Connect to Device";
        QTest::newRow("ChkBcast") << "ChkBcast" << QRect(512, 208, 185, 25) << "Control Packet Force Broadcast";
        QTest::newRow("EthList") << "EthList" << QRect(152, 208, 313, 21) << "";
        QTest::newRow("StatusMsg") << "StatusMsg" << QRect(0, 279, 822, 17) << "";
        QTest::newRow("EdtFind") << "EdtFind" << QRect(448, 14, 200, 21) << "";
    }
    void controlGeometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        Windows ws;
        // At the designed size (the window may open wider, see tst_fonts).
        ws.w().resize(ws.w().minimumSize());
        // Waits until the client area has reached the designed size, since the new size may only
        // take effect through pending events.
        QTRY_COMPARE(ws.w().centralWidget()->size(), QSize(822, 296));
        auto* widget = ws.w().findChild<QWidget*>(name);
        // A missing objectName fails here instead of crashing on a null widget below.
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        // Buttons always have their caption compared, the check box included, since QCheckBox is a
        // QAbstractButton.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), caption);
        // Labels are compared only when the row gives a caption, so a label row with an empty
        // caption checks geometry alone.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !caption.isEmpty())
            QCOMPARE(label->text(), caption);
    }

    // The window opens at its designed size (wider where the columns need
    // it for their texts), can grow and be maximised, and never gets smaller
    // than designed. The grid takes the extra room, its columns share the
    // extra width beyond their fitted widths, the controls below keep to its
    // lower edge.
    void growingWindow_data()
    {
        QTest::addColumn<bool>("maximise");
        QTest::addColumn<QSize>("client");  // for maximise: ignored
        // Worked example for this row: the client becomes 1122 by 496, so dx is 300 and dy is 200,
        // and the grid becomes 1093 by 321 at (0, 80).
        QTest::newRow("wider and taller") << false << QSize(1122, 496);
        QTest::newRow("taller only") << false << QSize(822, 400);
        // A request smaller than designed is expected to end at 822 by 296, giving dx and dy of 0,
        // because the window's minimum size stops it there.
        QTest::newRow("smaller than designed") << false << QSize(500, 200);
        // The maximised row has no client size; its size is whatever the 1600 by 900 screen set up
        // in main leaves available.
        QTest::newRow("maximised") << true << QSize();
    }
    void growingWindow()
    {
        QFETCH(bool, maximise);
        QFETCH(QSize, client);
        Windows ws;
        TMainF& w = ws.w();
        // The opening client width: the designed 822 plus whatever extra width the grid reports
        // its fitted columns need.
        const int opening = 822 + w.DevList->FittedExtraWidth();
        QCOMPARE(w.centralWidget()->size(), QSize(opening, 296));
        // The opening position is fixed and is checked for every row.
        QCOMPARE(w.pos(), QPoint(187, 112));
        // The minimum is the opening size less the fitted extra width, that is, a client area
        // exactly 822 wide.
        QCOMPARE(w.minimumSize(), w.size() - QSize(opening - 822, 0));
        QList<int> fitted;  // the columns' widths at the opening size
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            fitted << w.DevList->columnWidth(c);
        // Adding this difference to the requested client size makes resize give the client area
        // exactly what the row asks for.
        const QSize frame = w.size() - w.centralWidget()->size();  // menu bar
        if (maximise) {
            w.showMaximized();
            QTRY_VERIFY(w.isMaximized());
            // Waits until the client has grown past the opening size in both directions before
            // anything is measured.
            QTRY_VERIFY(w.centralWidget()->width() > opening && w.centralWidget()->height() > 296);
        } else {
            w.resize(client + frame);
        }
        QTRY_COMPARE(w.centralWidget()->size(), maximise ? w.centralWidget()->size() : client.expandedTo({822, 296}));
        const QSize now = w.centralWidget()->size();
        // Growth is measured from the designed size, not the opening size, because the expected
        // geometries below are the designed ones plus dx and dy.
        const int dx = now.width() - 822;
        const int dy = now.height() - 296;
        if (maximise) {
            QVERIFY(dx > 0 && dy > 0);
            // Maximised, the outer frame fills exactly the screen's available area.
            QCOMPARE(w.frameGeometry().size(), w.screen()->availableGeometry().size());
        }
        // The grid takes all the extra width and height, the logo follows the right edge, and
        // Refresh and Exit stay where they are.
        QCOMPARE(w.DevList->geometry(), QRect(0, 80, 793 + dx, 121 + dy));
        QCOMPARE(w.Logo->geometry(), QRect(672 + dx, 0, 150, 50));
        QCOMPARE(w.BtnRefresh->geometry(), QRect(216, 8, 80, 33));
        QCOMPARE(w.BtnExit->geometry(), QRect(344, 8, 80, 33));
        // Controls under the grid move down by dy and keep their x position and size; the status
        // line also widens by dx.
        QCOMPARE(w.Label1->geometry(), QRect(48, 208 + dy, 95, 16));
        QCOMPARE(w.EthList->geometry(), QRect(152, 208 + dy, 313, 21));
        QCOMPARE(w.ChkBcast->geometry(), QRect(512, 208 + dy, 185, 25));
        QCOMPARE(w.BtnUpdSel->geometry(), QRect(176, 240 + dy, 90, 36));
        QCOMPARE(w.BtnUpdMul->geometry(), QRect(288, 240 + dy, 90, 36));
        QCOMPARE(w.BtnUpdAll->geometry(), QRect(392, 240 + dy, 90, 36));
        QCOMPARE(w.BtnConDev->geometry(), QRect(528, 240 + dy, 100, 36));
        QCOMPARE(w.StatusMsg->geometry(), QRect(0, 279 + dy, 822 + dx, 17));

        // The columns: their fitted widths plus shares of the width beyond
        // the opening width, in proportion to the designed widths, adding up
        // to it exactly.
        const QList<int> designed = {16, 96, 80, 80, 80, 72, 72, 72, 72, 116};
        // Width beyond the opening size, never negative: it is 0 when the client is only 822 wide
        // and the fitted extra width is positive.
        const int beyond = std::max(0, now.width() - opening);
        int sum = 0;
        int fittedSum = 0;
        for (int c = 0; c < DeviceTable::ColumnCount; ++c) {
            QVERIFY(fitted[c] >= designed[c]);
            const int width = w.DevList->columnWidth(c);
            // Each share is proportional to the column's designed width over the designed total,
            // 16 + 96 + 3 × 80 + 4 × 72 + 116 = 756; with 300 pixels beyond, column 9 gets 300 ×
            // 116 / 756 ≈ 46.0 and column 0 about 6.3.
            const double share = double(beyond) * designed[c] / 756.0;
            // Up to one pixel per column is allowed off the exact share, to cover rounding to
            // whole pixels.
            QVERIFY2(qAbs(width - fitted[c] - share) <= 1.0, qPrintable(QString("column %1: %2").arg(c).arg(width)));
            sum += width;
            fittedSum += fitted[c];
        }
        // The rounded widths must still add up exactly, so no pixel is lost or gained across the
        // columns.
        QCOMPARE(sum, fittedSum + beyond);

        // Back to the designed size: the fitted widths again (the grid
        // scrolls sideways where they are wider than designed).
        w.showNormal();
        w.resize(w.minimumSize());
        QTRY_COMPARE(w.centralWidget()->size(), QSize(822, 296));
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            QCOMPARE(w.DevList->columnWidth(c), fitted[c]);
        QCOMPARE(w.BtnUpdAll->geometry(), QRect(392, 240, 90, 36));
    }

    // On a wider window full addresses and MACs show without being cut (at
    // the opening size too: tst_fonts).
    void widerWindowShowsFullTexts()
    {
        Windows ws;
        TMainF& w = ws.w();
        // The opening client width can already be wider than 822, by the fitted extra width.
        const int opening = w.centralWidget()->width();
        w.resize(w.size() + QSize(200, 0));
        // Waits for the client to be exactly 200 pixels wider before measuring.
        QTRY_COMPARE(w.centralWidget()->width(), opening + 200);
        const QFontMetrics metrics(w.DevList->font());
        // The item's text margins: the focus frame's margin and one pixel, each side.
        const int margins = 2 * (w.DevList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w.DevList) + 1);
        // A text fits when its advance in the grid's font plus both margins is within the column
        // width; with a focus-frame margin of 1, for example, margins is 4 and a 100-pixel text
        // needs a column of at least 104.
        const auto fits = [&](int column, const QString& text) {
            return metrics.horizontalAdvance(text) + margins <= w.DevList->columnWidth(column);
        };
        // A MAC in the table's dashed form, with pairs that mix digits and letters.
        QVERIFY(fits(DeviceTable::ColMac, QStringLiteral("02-4B-7E-0A-1B-FF")));
        // Each of the four address columns must hold a long dotted address; the failure message
        // names the column number.
        for (int c : {DeviceTable::ColDeviceIp, DeviceTable::ColIpAddress, DeviceTable::ColNetMask,
                      DeviceTable::ColGateway})
            QVERIFY2(fits(c, QStringLiteral("198.51.100.254")), qPrintable(QString::number(c)));
        // The net mask column must also hold the widest possible mask.
        QVERIFY(fits(DeviceTable::ColNetMask, QStringLiteral("255.255.255.255")));
    }

    // With the window fonts the set-up installs, every caption, header and
    // button text fits its control.
    void captionsFit()
    {
        Windows ws;
        // QFontInfo reports the family that was actually resolved, not the one requested, so a
        // substituted font is caught.
        const QString family = QFontInfo(ws.w().BtnUpdSel->font()).family();
        // Only the first five design families count as the intended window font.
        QVERIFY2(DesignFontFamilies().mid(0, 5).contains(family),
                 qPrintable(family + " stands in for the window font; install fonts-liberation"));
        // CutTexts gives back the texts that do not fit their controls; they are joined into the
        // failure message.
        const QStringList cut = CutTexts(&ws.w());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    // A screen reader finds every control, the grid, the logo and the
    // status panels by name, with the role of what it is.
    void accessibleNamesAndRoles_data()
    {
        QTest::addColumn<int>("window");  // 0 main window, 1 PwdDlg, 2 CfgDlg
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        // Adds one row tagged by window index and objectName, for example "0 Logo"; the role
        // travels as an int because that column is declared int.
        const auto row = [](int window, const char* object, QAccessible::Role role, const char* name) {
            QTest::addRow("%d %s", window, object) << window << QString::fromLatin1(object) << int(role)
                                                   << QString::fromLatin1(name);
        };
        row(0, "MainF", QAccessible::Window, "CORVANE Quillon");
        row(0, "Logo", QAccessible::Graphic, "CORVANE logo");
        row(0, "Label1", QAccessible::StaticText, "Select Adapter :");
        row(0, "DevList", QAccessible::Table, "Devices");
        row(0, "BtnRefresh", QAccessible::Button, "Refresh");
        row(0, "BtnExit", QAccessible::Button, "Exit");
        row(0, "BtnUpdSel", QAccessible::Button, "Update Device");
        row(0, "BtnUpdMul", QAccessible::Button, "Update Multi");
        row(0, "BtnUpdAll", QAccessible::Button, "Update All");
        row(0, "BtnConDev", QAccessible::Button, "Connect to Device");
        row(0, "ChkBcast", QAccessible::CheckBox, "Control Packet Force Broadcast");
        row(0, "EthList", QAccessible::ComboBox, "Select Adapter");  // its value: the chosen entry
        row(0, "StatusMsg", QAccessible::StatusBar, "Status");
        row(0, "StatusPanel0", QAccessible::StaticText, "Device");
        row(0, "StatusPanel1", QAccessible::StaticText, "Message");
        row(0, "MainMenu", QAccessible::MenuBar, "Main menu");
        row(0, "MnuVer", QAccessible::MenuItem, "Version");
        row(0, "EdtFind", QAccessible::EditableText, "Find device");
        // Rows for windows 1 and 2 search those dialogs' own trees, which is why OKBtn and
        // CancelBtn can appear under both.
        row(1, "PwdDlg", QAccessible::Dialog, "Confirm");
        row(1, "CfgList", QAccessible::EditableText, "Setting info");
        row(1, "Password", QAccessible::EditableText, "Enter password:");
        row(1, "OKBtn", QAccessible::Button, "OK");
        row(1, "CancelBtn", QAccessible::Button, "Cancel");
        row(2, "CfgDlg", QAccessible::Dialog, "Select Device");
        row(2, "DevSelList", QAccessible::List, "Devices");
        row(2, "OKBtn", QAccessible::Button, "OK");
        row(2, "CancelBtn", QAccessible::Button, "Cancel");
    }
    void accessibleNamesAndRoles()
    {
        QFETCH(int, window);
        QFETCH(QString, object);
        QFETCH(int, role);
        QFETCH(QString, name);
        Windows ws;
        // The row's window index selects the tree's root, so this order must match the meanings
        // given for the window column.
        QWidget* const windows[] = {MainF, PwdDlg, CfgDlg};
        const QList<AccessibleNode> tree = AccessibleTree(windows[window]);
        // The first node with the objectName is taken, so within one window's tree the names must
        // not repeat.
        const auto found = std::find_if(tree.begin(), tree.end(), [&](const AccessibleNode& n) { return n.objectName == object; });
        QVERIFY2(found != tree.end(), qPrintable(object + " is not in the accessible tree"));
        QCOMPARE(int(found->role), role);
        QCOMPARE(found->name, name);
        // Only the adapter list additionally checks its label relation.
        if (object == QLatin1String("EthList")) {
            // The adapter list is labelled by "Select Adapter :".
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(MainF->EthList);
            QStringList labels;
            // Collects the name of every object related to the list as its label; exactly one is
            // expected, the caption label.
            for (const auto& [other, relation] : list->relations(QAccessible::Label))
                labels << other->text(QAccessible::Name);
            QCOMPARE(labels, QStringList{QStringLiteral("Select Adapter :")});
        }
    }

    // Nothing a user can reach is nameless; only containers, scroll bars,
    // frames and separators are.
    void noNamelessControls()
    {
        Windows ws;
        // Each root is cast to QWidget so that the braced list has a single element type.
        for (QWidget* window : {static_cast<QWidget*>(MainF), static_cast<QWidget*>(PwdDlg), static_cast<QWidget*>(CfgDlg)}) {
            for (const AccessibleNode& n : AccessibleTree(window)) {
                // These roles count as structure rather than reachable controls and are skipped;
                // every other node must carry a name, and a failure names the window, the object
                // and the role.
                if (n.role == QAccessible::Client || n.role == QAccessible::ScrollBar || n.role == QAccessible::Border ||
                    n.role == QAccessible::Separator)
                    continue;
                QVERIFY2(!n.name.isEmpty(), qPrintable(QStringLiteral("%1: %2 (role %3) has no name")
                                                           .arg(window->objectName(), n.objectName).arg(int(n.role))));
            }
        }
    }

    // Ctrl+F, a MAC in each usual form (typed as a scanner types it, Enter
    // at the end), a name or an address: that device's row becomes current.
    void findDevice_data()
    {
        QTest::addColumn<QString>("query");
        // All five queries point at the same device, the one whose MAC ends 00-00-05.
        QTest::newRow("table form") << "02-4B-7E-00-00-05";
        QTest::newRow("colons") << "02:4B:7E:00:00:05";
        QTest::newRow("bare, lower case") << "024b7e000005";
        // Typed in lower case while the grid shows SIM-, so name matching ignores case here.
        QTest::newRow("name") << "sim-5";
        QTest::newRow("address") << "127.0.1.5";
    }
    void findDevice()
    {
        QFETCH(QString, query);
        Windows ws;
        TMainF& w = ws.w();
        // Ten rows are the header row 0, the eight simulator devices in rows 1 to 8, and the spare
        // row 9, as the other cases show.
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        QList<QByteArray> order;
        // Records the MAC order, so the check at the end can prove that the search only moves the
        // current cell.
        for (int row = 1; row <= 8; ++row)
            order << ws.table().Cell(DeviceTable::ColMac, row);
        // Starts at column 7, row 1; the search must keep column 7.
        ClickCell(w.DevList, 7, 1);

        // Activation is awaited before Ctrl+F is sent, so the key goes to a window that is already
        // active.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.DevList, Qt::Key_F, Qt::ControlModifier);
        // The shortcut moves focus into the find field.
        QCOMPARE(QApplication::focusWidget(), w.EdtFind);
        QTest::keyClicks(w.EdtFind, query);
        QTest::keyClick(w.EdtFind, Qt::Key_Return);
        // The expected row is looked up by MAC rather than assumed, because the order of the
        // replies decides where each device lands.
        const int expected = ws.table().FindRowByMac("02-4B-7E-00-00-05");
        QCOMPARE(ws.table().CurrentRow(), expected);
        QCOMPARE(ws.table().CurrentColumn(), 7);  // the column stays
        QCOMPARE(w.DevList->currentIndex(), ws.table().ModelIndex(7, expected));
        QVERIFY(!w.EdtFind->NoMatchShown());
        // Focus stays in the field, so a scanner can send the next label at once.
        QCOMPARE(QApplication::focusWidget(), w.EdtFind);  // ready for the next label
        QVERIFY(Enabled(w.BtnUpdSel) && Enabled(w.BtnConDev));  // as for a click on the row

        // Nothing was reordered.
        for (int row = 1; row <= 8; ++row) {
            QCOMPARE(ws.table().Cell(DeviceTable::ColMac, row), order[row - 1]);
            QCOMPARE(ws.table().Cell(DeviceTable::ColRowNumber, row), QByteArray::number(row));
        }
    }

    // Enter again goes on to the next match, round to the first; a query
    // without a match says so in the field until the text changes.
    void findNextAndNoMatch()
    {
        Windows ws;
        TMainF& w = ws.w();
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        // Row 4 is current before the query, yet the first Enter lands on row 1: a new query
        // starts from the top.
        ClickCell(w.DevList, 5, 4);
        w.ActFind->trigger();
        QTest::keyClicks(w.EdtFind, "SIM-");
        QList<int> rows;
        // Nine Enters over eight matching names: rows 1 to 8, then round to row 1.
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(w.EdtFind, Qt::Key_Return);
            rows << ws.table().CurrentRow();
        }
        QCOMPARE(rows, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 1}));

        // A new query starts from the top again.
        QTest::keyClick(w.EdtFind, Qt::Key_A, Qt::ControlModifier);
        // No listed device has this MAC, since rows 1 to 8 hold those ending 01 to 08.
        QTest::keyClicks(w.EdtFind, "02-4B-7E-00-00-09");
        // The field's base colour is sampled before the miss, so both its change and its return
        // can be compared.
        const QColor normal = w.EdtFind->palette().color(QPalette::Base);
        QTest::keyClick(w.EdtFind, Qt::Key_Return);
        QVERIFY(w.EdtFind->NoMatchShown());
        QCOMPARE(w.EdtFind->NoMatchLabel()->text(), QStringLiteral("No match"));
        QVERIFY(w.EdtFind->NoMatchLabel()->isVisible());
        QVERIFY(w.EdtFind->palette().color(QPalette::Base) != normal);
        QCOMPARE(w.EdtFind->text(), QStringLiteral("02-4B-7E-00-00-09"));  // kept, to correct it
        QCOMPARE(ws.table().CurrentRow(), 1);  // the current row stays
        // Any text change, here a single Backspace, clears the no-match state and restores the
        // colour.
        QTest::keyClick(w.EdtFind, Qt::Key_Backspace);
        QVERIFY(!w.EdtFind->NoMatchShown());
        QCOMPARE(w.EdtFind->palette().color(QPalette::Base), normal);
        // Backspace left the text ending 00-00-0, so typing 8 gives the MAC ending 08.
        QTest::keyClicks(w.EdtFind, "8");
        QTest::keyClick(w.EdtFind, Qt::Key_Return);
        QCOMPARE(ws.table().CurrentRow(), ws.table().FindRowByMac("02-4B-7E-00-00-08"));

        // Esc empties the field.
        QTest::keyClick(w.EdtFind, Qt::Key_Escape);
        QVERIFY(w.EdtFind->text().isEmpty());
    }

    void menus()
    {
        Windows ws;
        QStringList seen;
        // Walks every top-level menu and its items, recording each item as objectName=text.
        for (QAction* top : ws.w().menuBar()->actions()) {
            seen << top->text();
            for (QAction* item : top->menu()->actions())
                seen << item->objectName() + "=" + item->text();
        }
        // The lone "=" entry has an empty objectName and text and sits between Load Plan and Exit.
        QCOMPARE(seen, (QStringList{"File", "MnuSave=Save Device List...", "MnuLoadPlan=Load Plan...", "=",
                                    "MnuExit=Exit", "Option", "MnuRefresh=Refresh",
                                    "MnuUpdateDev=Update Device", "MnuUpdMul=Update Multi-Device",
                                    "MnuUpdateAll=Update All", "MnuAssign=Assign Addresses...",
                                    "MnuBcast=Control Packet Force Broadcast", "MnuRescan=Rescan Adapters", "Help",
                                    "MnuTolvex=CORVANE Website", "MnuVer=Version", "MnuLegend=Row Colours",
                                    "MnuNoAnswer=When No Device Answers"}));
        QCOMPARE(ws.w().MnuSave->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(ws.w().MnuLoadPlan->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(ws.w().MnuAssign->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    }

    void refreshListsTheSimulatorsDevices()
    {
        Windows ws;
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        QVERIFY(Enabled(ws.w().BtnUpdMul) && Enabled(ws.w().BtnUpdAll));
        QVERIFY(!Enabled(ws.w().BtnUpdSel));
        for (int row = 1; row <= 8; ++row) {
            // Builds each expected MAC from the loop counter; for row 3 it is 02-4B-7E-00-00-03.
            const int found = ws.table().FindRowByMac("02-4B-7E-00-00-0" + QByteArray::number(row));
            QVERIFY(found != DeviceTable::NoRow);
            // Column 0 holds the row's own number as text.
            QCOMPARE(ws.table().Cell(0, found), QByteArray::number(found));
            // Reply cells are stored with a leading line feed; each address ends in the device
            // number, and each mask is 255.0.0.0.
            QCOMPARE(ws.table().Cell(4, found), "\n127.0.1." + QByteArray::number(row));
            QCOMPARE(ws.table().Cell(7, found), QByteArray("\n255.0.0.0"));
            // The name cell keeps its full 32-byte field: SIM- and one digit make five bytes, so
            // 27 NUL bytes follow, 33 bytes in all with the line feed.
            QCOMPARE(ws.table().Cell(2, found), "\nSIM-" + QByteArray::number(row) + QByteArray(32 - 5, '\0'));
        }
        QCOMPARE(ws.w().StatusPanel1->text(), QStringLiteral("Get Device Information done."));
        QVERIFY(ws.w().StatusPanel0->text().startsWith(QStringLiteral("Device : SIM-")));

        // The grid shows the reply cells readably on one line.
        const QModelIndex name = ws.table().ModelIndex(2, 1);
        // The model's display text drops the line feed, so it starts directly with SIM-.
        QVERIFY(name.data().toString().startsWith(QStringLiteral("SIM-")));

        // A second Refresh lists them again from row 1.
        QVERIFY(ws.table().SelectCell(6, 5));
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        // Right after the click, before any reply comes in, the table is cut back to two rows,
        // with row 1 current.
        QCOMPARE(ws.table().RowCount(), 2);
        QCOMPARE(ws.table().CurrentRow(), 1);
        QVERIFY(Enabled(ws.w().BtnUpdSel) && Enabled(ws.w().BtnConDev));  // the move raised the selection event
        QTRY_COMPARE(ws.table().RowCount(), 10);
        // The relisted rows are numbered from 1 again.
        QCOMPARE(ws.table().Cell(0, 1), QByteArray("1"));
    }

    void refreshWithASendErrorStillClears()
    {
        Windows ws;
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        // An address that is not on this host makes the send fail.
        SelectedLocalAddress = QStringLiteral("192.0.2.1");  // not on this host
        auto box = AnswerNextMessageBox();
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_VERIFY(box.Answered());
        // The socket's error text gains a full stop through ErrorBoxText, as errorBoxText checks.
        QCOMPARE(box.Text(), QStringLiteral("Cannot assign requested address."));
        // The list was still cleared to two rows despite the failed send, and the multi-device
        // buttons stay enabled.
        QCOMPARE(ws.table().RowCount(), 2);
        QVERIFY(Enabled(ws.w().BtnUpdMul) && Enabled(ws.w().BtnUpdAll));
    }

    void editingThroughTheGrid()
    {
        Windows ws;
        DeviceGrid* grid = ws.w().DevList;
        DeviceTable& table = ws.table();
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(table.RowCount(), 10);

        // Fixed cells select nothing.
        ClickCell(grid, 2, 1);
        // A click on fixed column 2 leaves the current column at 5, which Home and Left below show
        // to be the first column a user can reach.
        QCOMPARE(table.CurrentColumn(), 5);
        // Editing stays off after a click on a fixed cell.
        QVERIFY(!table.EditingEnabled());

        ClickCell(grid, 6, 1);
        QCOMPARE(table.CurrentColumn(), 6);
        QVERIFY(Enabled(ws.w().BtnUpdSel) && Enabled(ws.w().BtnConDev));
        QVERIFY(table.EditingEnabled());

        // Typing replaces the whole text, line feed included, stored as typed.
        grid->setFocus();
        // Typing replaces the cell's text at once, before editing ends, and the leading line feed
        // goes with it.
        Type(grid, "10.0.0.250");
        QCOMPARE(table.Cell(6, 1), QByteArray("10.0.0.250"));
        QVERIFY(grid->Editor());
        // Return ends editing through a queued call, hence the wait for the editor to go away.
        QTest::keyClick(grid->Editor(), Qt::Key_Return);  // ends editing (queued)
        QTRY_VERIFY(!grid->Editor());
        QCOMPARE(table.Cell(6, 1), QByteArray("10.0.0.250"));

        // Seventeen bytes warn at once, the text stays, editing goes on; the
        // end of editing warns once more.
        QTest::keyClick(grid, Qt::Key_F2);
        QVERIFY(grid->Editor());
        QTest::keyClick(grid->Editor(), Qt::Key_End);
        QTest::keyClicks(grid->Editor(), "12345");  // 15 bytes
        QCOMPARE(table.Cell(6, 1), QByteArray("10.0.0.25012345"));
        QTest::keyClicks(grid->Editor(), "6");  // 16: passes
        {
            auto box = AnswerNextMessageBox();
            // The 17th byte raises the length warning at once, but the text is kept and the editor
            // stays open.
            QTest::keyClicks(grid->Editor(), "7");  // 17
            QTRY_VERIFY(box.Answered());
            QCOMPARE(box.Text(), QStringLiteral("IP address Length Error !!"));
        }
        QVERIFY(grid->Editor());
        QCOMPARE(table.Cell(6, 1), QByteArray("10.0.0.2501234567"));
        {
            auto box = AnswerNextMessageBox();
            // Ending the edit with the over-long text warns a second time.
            QTest::keyClick(grid->Editor(), Qt::Key_Return);
            QTRY_VERIFY(box.Answered());
            QCOMPARE(box.Text(), QStringLiteral("IP address Length Error !!"));
        }

        // Enter and a click on the current cell open the editor on the text.
        QTest::keyClick(grid, Qt::Key_Return);
        QVERIFY(grid->Editor());
        QTest::keyClick(grid->Editor(), Qt::Key_Escape);
        QVERIFY(!grid->Editor());
        // A click on the cell that is already current opens the editor too.
        ClickCell(grid, 6, 1);
        QVERIFY(grid->Editor());

        // Opening column 9 and leaving it without typing drops the NUL tail.
        QTest::keyClick(grid->Editor(), Qt::Key_Escape);
        // The first click makes column 9 current; the second, on the current cell, opens the
        // editor.
        ClickCell(grid, 9, 1);
        ClickCell(grid, 9, 1);
        QVERIFY(grid->Editor());
        QTest::keyClick(grid->Editor(), Qt::Key_Return);
        QTRY_VERIFY(!grid->Editor());
        // Leaving without typing keeps the text up to the NULs and drops the padded tail.
        QCOMPARE(table.Cell(9, 1), QByteArray("\nSimulated device"));

        // Keyboard moves raise the selection event and stay off fixed cells.
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(table.CurrentRow(), 2);
        QTest::keyClick(grid, Qt::Key_Home);
        QCOMPARE(table.CurrentColumn(), 5);
        // Home goes to column 5, and Left goes no further, keeping off the fixed columns.
        QTest::keyClick(grid, Qt::Key_Left);
        QCOMPARE(table.CurrentColumn(), 5);

        // The spare row can be selected but not edited.
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table.CurrentRow(), 9);
        QVERIFY(!table.EditingEnabled());
        // Typing on the spare row opens no editor and leaves its cell empty.
        QTest::keyClicks(grid, "x");
        QVERIFY(!grid->Editor());
        QVERIFY(table.Cell(9, 9).isEmpty());
    }

    void newPasswordAndDescriptionWarnings()
    {
        Windows ws;
        DeviceGrid* grid = ws.w().DevList;
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        ClickCell(grid, 5, 2);
        // Seventeen 'p' bytes typed into the password column bring no message box.
        Type(grid, QByteArray(17, 'p'));  // 17 bytes: no message
        QCOMPARE(ws.table().Cell(5, 2), QByteArray(17, 'p'));
        auto box = AnswerNextMessageBox();
        // The eighteenth byte brings the password warning, and the text is still kept whole.
        QTest::keyClicks(grid->Editor(), "q");
        QTRY_VERIFY(box.Answered());
        QCOMPARE(box.Text(), QStringLiteral("Password Length must less than 16 !!"));
        QCOMPARE(ws.table().Cell(5, 2), QByteArray(17, 'p') + "q");
    }

    // The cell editor takes any length: past the toolkit's 32767 too.
    void editorHasNoLengthLimit()
    {
        Windows ws;
        DeviceGrid* grid = ws.w().DevList;
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        QStringList boxes;
        // Every box text is collected instead of shown; the previous handler is put back once
        // editing has ended.
        const BoxHandler previous = SetBoxHandler([&](BoxKind, const QString& text) { boxes << text; });
        ClickCell(grid, 9, 2);
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(grid->Editor());
        QVERIFY(editor);
        editor->selectAll();
        // One insert after selectAll replaces the whole text with 40000 bytes, instead of typing
        // 40000 keys.
        editor->insert(QString(40000, QLatin1Char('d')));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!grid->Editor());
        SetBoxHandler(previous);
        // All 40000 bytes are stored; the collected box texts show they were flagged but kept.
        QCOMPARE(ws.table().Cell(9, 2), QByteArray(40000, 'd'));
        QVERIFY(boxes.contains(QStringLiteral("Description Length must less than 32 !!")));  // warned, not cut
    }

    void connectToDeviceAndWebsite()
    {
        Windows ws;
        // Captures the URLs instead of letting the desktop open them, for the rest of this case.
        UrlCatcher catcher;
        QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        ClickCell(ws.w().DevList, 7, 3);
        QTest::mouseClick(ws.w().BtnConDev, Qt::LeftButton);
        // mid(1) drops the cell's leading line feed.
        const QByteArray ip = ws.table().Cell(4, 3).mid(1);
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QString::fromLatin1("http://" + ip))});

        // The website menu item and a click on the logo both open the same address, so three URLs
        // are caught in all.
        ws.w().MnuTolvex->trigger();
        QTest::mouseClick(ws.w().Logo, Qt::LeftButton);
        QCOMPARE(catcher.urls.size(), 3);
        QCOMPARE(catcher.urls[1], QUrl(QStringLiteral("https://www.corvane.example/")));
        QCOMPARE(catcher.urls[2], catcher.urls[1]);
    }

    void versionBoxAndTitle()
    {
        Windows ws;
        // The handler checks the modal box while it is open and presses OK, which lets trigger
        // return.
        auto box = AnswerNextModal([](QWidget* modal) {
            auto* mb = qobject_cast<QMessageBox*>(modal);
            QVERIFY(mb);
            QCOMPARE(mb->text(), QStringLiteral("Version 1.0 Build 141120"));
            QCOMPARE(mb->windowTitle(), QStringLiteral("tst_mainwindow"));  // first character kept as it is
            QCOMPARE(mb->icon(), QMessageBox::NoIcon);
            mb->button(QMessageBox::Ok)->click();
        });
        ws.w().MnuVer->trigger();
        QVERIFY(box.Answered());
    }

    void forceBroadcastToggle()
    {
        Windows ws;
        TMainF& w = ws.w();
        // The rule the toggles trace: clicking the check box never changes the menu mark, while
        // triggering the menu item sets both to the opposite of the check box's previous state.
        w.ChkBcast->click();  // by hand: the mark stays off
        QVERIFY(w.ChkBcast->isChecked());
        QVERIFY(!w.MnuBcast->isChecked());
        w.MnuBcast->trigger();  // box ticked: both off
        QVERIFY(!w.ChkBcast->isChecked());
        QVERIFY(!w.MnuBcast->isChecked());
        w.MnuBcast->trigger();  // both on
        QVERIFY(w.ChkBcast->isChecked());
        QVERIFY(w.MnuBcast->isChecked());
        w.ChkBcast->click();  // by hand off: mark stays on
        QVERIFY(!w.ChkBcast->isChecked());
        QVERIFY(w.MnuBcast->isChecked());
        w.MnuBcast->trigger();  // box clear: both on
        QVERIFY(w.ChkBcast->isChecked());
        QVERIFY(w.MnuBcast->isChecked());
    }

    void tabOrder()
    {
        Windows ws;
        TMainF& w = ws.w();
        QTest::mouseClick(w.BtnRefresh, Qt::LeftButton);
        QTRY_COMPARE(ws.table().RowCount(), 10);
        // With a device row selected every button is enabled, so each one takes a tab stop.
        ClickCell(w.DevList, 6, 1);  // every button enabled now
        w.activateWindow();
        w.DevList->setFocus(Qt::TabFocusReason);
        QStringList order;
        // Nine steps record nine focus holders; where the last Tab goes is not checked.
        for (int i = 0; i < 9; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, (QStringList{"DevList", "BtnRefresh", "BtnExit", "BtnUpdSel", "BtnUpdMul", "BtnUpdAll",
                                     "BtnConDev", "ChkBcast", "EthList"}));
    }

    void exitClosesTheWindow_data()
    {
        // 0 clicks Exit, 1 triggers the Exit menu item, and 2 closes the window directly.
        QTest::addColumn<int>("how");
        QTest::newRow("button") << 0;
        QTest::newRow("menu") << 1;
        QTest::newRow("close box") << 2;
    }
    void exitClosesTheWindow()
    {
        QFETCH(int, how);
        Windows ws;
        if (how == 0)
            QTest::mouseClick(ws.w().BtnExit, Qt::LeftButton);
        else if (how == 1)
            ws.w().MnuExit->trigger();
        else
            ws.w().close();
        // Each of the three ways leaves the window hidden.
        QVERIFY(!ws.w().isVisible());
    }

    // A second copy finds the reply port taken: error box, then a window with
    // a blank header row, 64-pixel columns and every button enabled.
    void secondCopy()
    {
        // Binds the reply port first, so the window built next finds it taken.
        ReplyListener first;
        first.Start();
        QStringList boxes;
        const BoxHandler previous =
            SetBoxHandler([&](BoxKind kind, const QString& text) { boxes << (kind == BoxKind::Error ? "E:" : "M:") + text; });
        {
            Windows ws;
            // The only box during construction is this error, its text ending in the full stop
            // that ErrorBoxText adds.
            QCOMPARE(boxes, QStringList{"E:Address already in use."});
            for (QPushButton* b : {ws.w().BtnRefresh, ws.w().BtnExit, ws.w().BtnUpdSel, ws.w().BtnUpdMul,
                                   ws.w().BtnUpdAll, ws.w().BtnConDev})
                QVERIFY(b->isEnabled());
            // Header row 0 is blank, and every column is 64 pixels wide instead of its designed
            // width.
            for (int c = 0; c < DeviceTable::ColumnCount; ++c) {
                QVERIFY(ws.table().Cell(c, 0).isEmpty());
                QCOMPARE(ws.w().DevList->columnWidth(c), 64);
            }
            QCOMPARE(ws.w().EthList->count(), 1);  // the adapter list came before the listener
            QTest::mouseClick(ws.w().BtnRefresh, Qt::LeftButton);
            // A device's answer reaches the first copy only (so may the
            // answers of a simulator running for other cases).
            DiscoveryReply reply;
            // A reply with only the MAC set, encoded and sent to the reply port over loopback, as
            // a device would send it.
            reply.mac = {0x02, 0x4B, 0x7E, 0x00, 0x00, 0x01};
            const auto bytes = EncodeDiscoveryReply(reply);
            UdpSocket device;
            device.SendTo(bytes.data(), bytes.size(), "127.0.0.1", ReplyPort);
            // Waits until the first listener has the datagram, then runs pending events once, so
            // any delivery to the window would already show in the table.
            QTRY_VERIFY(first.Received() >= 1);
            QCoreApplication::processEvents();
            // Still two rows: the window listed nothing.
            QCOMPARE(ws.table().RowCount(), 2);
        }
        // Put back only once the block's windows are gone.
        SetBoxHandler(previous);
    }

    // The error box's text rule: a full stop after text that ends above it.
    void errorBoxText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Text ending in a letter or digit gains a full stop; text ending in '.' or '!' is left as
        // it is, and empty text stays empty.
        QTest::newRow("letter") << "Address already in use" << "Address already in use.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("digit") << "Error 5" << "Error 5.";
        QTest::newRow("bang") << "Oops!" << "Oops!";
        QTest::newRow("empty") << "" << "";
    }
    void errorBoxText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(text), shown);
    }
};

// Adapter selection, with the enumeration replaced.
class TestAdapterSelection : public QObject {
    Q_OBJECT

private slots:
    // Runs after every case; this class has no init, so each case installs its own enumerator
    // before it builds a window.
    void cleanup() { SetAdapterEnumerator({}); }

    void entries_data()
    {
        QTest::addColumn<Adapters>("adapters");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QList<QByteArray>>("entries");
        QTest::addColumn<QStringList>("addressSlots");

        // Each address of an adapter becomes one entry: a line feed, the address, then the MAC in
        // colon-separated upper-case hex in brackets.
        QTest::newRow("two addresses on one adapter")
            << std::vector<AdapterInfo>{Adapter({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, {"10.0.0.5", "192.168.1.5"})}
            << false
            << QList<QByteArray>{"\n10.0.0.5 (00:1A:2B:3C:4D:5E)", "\n192.168.1.5 (00:1A:2B:3C:4D:5E)"}
            << QStringList{"10.0.0.5", "192.168.1.5"};
        QTest::newRow("two adapters, upper-case digits")
            << std::vector<AdapterInfo>{Adapter({0x0A, 0xFF, 0, 0, 0, 1}, {"192.0.2.1", "192.0.2.2"}),
                                        Adapter({0xAB, 0xCD, 0xEF, 0, 0, 2}, {"198.51.100.1"})}
            << false
            << QList<QByteArray>{"\n192.0.2.1 (0A:FF:00:00:00:01)", "\n192.0.2.2 (0A:FF:00:00:00:01)",
                                 "\n198.51.100.1 (AB:CD:EF:00:00:02)"}
            << QStringList{"192.0.2.1", "192.0.2.2", "198.51.100.1"};
        // An empty list and a failed enumeration both give no entries, no address and no current
        // index.
        QTest::newRow("no adapters") << std::vector<AdapterInfo>{} << false << QList<QByteArray>{} << QStringList{};
        QTest::newRow("enumeration fails") << std::vector<AdapterInfo>{} << true << QList<QByteArray>{} << QStringList{};
    }
    void entries()
    {
        QFETCH(Adapters, adapters);
        QFETCH(bool, fails);
        QFETCH(QList<QByteArray>, entries);
        QFETCH(QStringList, addressSlots);
        // The lambda captures adapters and fails by value, so the enumerator does not depend on
        // this call's locals.
        SetAdapterEnumerator([=]() -> std::optional<std::vector<AdapterInfo>> {
            if (fails)
                return std::nullopt;
            return adapters;
        });
        QStringList boxes;
        // Boxes are collected only while the window is built, which is when enumeration runs.
        const BoxHandler previous = SetBoxHandler([&](BoxKind, const QString& t) { boxes << t; });
        // Built directly rather than through Windows, with no simulator involved.
        TMainF w;
        SetBoxHandler(previous);
        QVERIFY(boxes.isEmpty());  // nothing is reported, also on failure
        QCOMPARE(w.EthList->count(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(w.AdapterEntry(i), entries[i]);
            // AdapterAddressTable slot i holds only entry i's address.
            QCOMPARE(AdapterAddressTable[std::size_t(i)], addressSlots[i]);
        }
        // The slot after the last entry is empty; with no entries this is slot 0.
        QVERIFY(AdapterAddressTable[std::size_t(entries.size())].isEmpty());
        // The first entry is current, or -1 when there is none.
        QCOMPARE(w.EthList->currentIndex(), entries.isEmpty() ? -1 : 0);
        // SelectedLocalAddress follows the current entry: the first address, or an empty string
        // when there is none.
        QCOMPARE(SelectedLocalAddress, addressSlots.isEmpty() ? QString() : addressSlots[0]);
    }

    void choosingAnEntry()
    {
        SetAdapterEnumerator([] {
            return std::optional<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{
                Adapter({1, 2, 3, 4, 5, 6}, {"10.0.0.5", "192.168.1.5"})});
        });
        TMainF w;
        // Choosing an entry by index sets SelectedLocalAddress to that entry's address.
        w.EthList->setCurrentIndex(1);
        QCOMPARE(SelectedLocalAddress, QStringLiteral("192.168.1.5"));
        w.EthList->setCurrentIndex(0);
        QCOMPARE(SelectedLocalAddress, QStringLiteral("10.0.0.5"));
        // Typing never becomes the address; the last chosen one stays.
        w.EthList->lineEdit()->clear();
        QTest::keyClicks(w.EthList->lineEdit(), "198.51.100.7");
        QTest::keyClick(w.EthList->lineEdit(), Qt::Key_Return);
        QCOMPARE(SelectedLocalAddress, QStringLiteral("10.0.0.5"));
        QCOMPARE(w.EthList->count(), 2);
        // Each popup row is 13 pixels high.
        QCOMPARE(w.EthList->view()->sizeHintForRow(0), 13);
    }

    void atMost256Entries()
    {
        SetAdapterEnumerator([] {
            QStringList many;
            for (int i = 0; i < 300; ++i)
                many << QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
            // All 300 addresses go under one adapter with an empty MAC.
            return std::optional<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{Adapter({}, many)});
        });
        TMainF w;
        // Only 256 of the 300 become entries; slot 255, the last one, holds the 256th address,
        // 10.0.1.6.
        QCOMPARE(w.EthList->count(), 256);
        QCOMPARE(AdapterAddressTable[255], QStringLiteral("10.0.1.6"));
    }
};

int main(int argc, char** argv)
{
    // A screen larger than the window, so that it can be maximised.
    QTemporaryDir screenConfig;
    // Only under the offscreen platform, and only when the temporary directory exists, a config
    // describing one 1600 by 900 screen at 96 DPI is written, so a maximised window has room
    // beyond its designed size.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screenConfig.isValid()) {
        QFile config(screenConfig.filePath(QStringLiteral("screen.json")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 900,
                            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            config.close();
            // The platform plugin reads the file named after configfile= while QApplication
            // starts, so this has to come before the app is constructed; screenConfig keeps the
            // file until main returns.
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
        }
    }
    // The application has to exist before any widget is built in the cases.
    QApplication app(argc, argv);
    // Hands both test classes and the command-line arguments to RunTestClasses, whose result is
    // the exit code.
    return quillon::test::RunTestClasses<TestAdapterSelection, TestMainWindow>(argc, argv);
}

#include "tst_mainwindow.moc"

/*
 * The main window builds its controls at designed pixel places and its menu, and wires them to
 * handlers that mostly run inside Guard. The constructor creates the device table, status panels,
 * reply listener, outcome tracker, row hints and refresh round, then FormCreate fills the adapter
 * list, starts the listener and sets up the table's header row. Each received datagram goes
 * through IdUDPServerUDPRead into the table, the tracker and the hints. ShowAdapters keeps the
 * adapter list's entries, adapters_, AdapterAddressTable and SelectedLocalAddress in step by
 * index. ClientArea's resizes call LayOutControls, which moves controls from the places recorded
 * in designed_.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/AdapterList.h"
#include "app/AssignDlg.h"
#include "app/CfgDlg.h"
#include "app/ColumnFit.h"
#include "app/DesignFont.h"
#include "app/DeviceGrid.h"
#include "app/FindField.h"
#include "app/PwdDlg.h"
#include "app/RefreshRound.h"
#include "app/SilenceWatch.h"
#include "app/UpdateCommands.h"
#include "operations/Discovery.h"
#include "operations/OutcomeTracker.h"
#include "operations/Silence.h"
#include "platform/FileChooser.h"
#include "table/CellForms.h"
#include "table/FleetFiles.h"
#include "table/RowHints.h"
#include "table/ReplyHandling.h"
#include "operations/LocalAddress.h"
#include "operations/ReplyListener.h"
#include "table/StatusPanels.h"
#include "platform/AddressWatch.h"
#include "platform/Adapters.h"
#include "platform/Dialogs.h"
#include "platform/UrlOpener.h"
#include "table/ConnectToDevice.h"
#include "table/DeviceTable.h"

namespace quillon {

// The destructor clears this only while it still points at the window being destroyed;
// BtnExitClick closes the window it names and falls back to this one when it is null.
TMainF* MainF = nullptr;

namespace {

// The designed client area and font.
constexpr int ClientWidth = 822;
constexpr int ClientHeight = 296;
// The status bar fills the last rows of the designed client area: 279 + 17 = 296 = ClientHeight.
constexpr int StatusBarTop = 279;
constexpr int StatusBarHeight = 17;
// Equal to the slot count, so each listed entry has its own slot in AdapterAddressTable.
constexpr int AdapterEntryLimit = AdapterSlotCount;
// LayOutControls moves every control whose top is at or below this rectangle's bottom();
// QRect::bottom() is top + height - 1, so 80 + 121 - 1 = 200, and the controls at 208 and 240 move
// while those at 0 to 14 stay.
constexpr QRect GridGeometry{0, 80, 793, 121};

// The client area: never smaller than designed; it asks the window to lay
// its controls out again whenever its size changes.
class ClientArea : public QWidget {
public:
    // layOut_ is called with the new size on each resize; TMainF passes LayOutControls.
    ClientArea(QWidget* parent, std::function<void(QSize)> layOut) : QWidget(parent), layOut_(std::move(layOut))
    {
        // With this minimum, LayOutControls never sees a size below the designed one, so its extra
        // room starts at 0.
        setMinimumSize(ClientWidth, ClientHeight);
    }
    // The window's size hint, which the constructor takes as the designed window size, is built
    // from this hint together with the menu bar.
    QSize sizeHint() const override { return {ClientWidth, ClientHeight}; }
    QSize minimumSizeHint() const override { return {ClientWidth, ClientHeight}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Runs after the base handler so the widget already has its new size; resizes that come
        // before CreateControls has filled designed_ move nothing.
        layOut_(size());
    }

private:
    std::function<void(QSize)> layOut_;
};

// Status panels and adapter entries start with a line feed; they are shown
// on one line.
QString OneLine(const QByteArray& text)
{
    // Everything from the first NUL byte on is dropped, then line feeds become spaces and runs of
    // white space shrink to one; for example "\nA\0B" becomes "\nA", then " A", then "A".
    QByteArray shown = text;
    const auto nul = shown.indexOf('\0');
    if (nul >= 0)
        shown.truncate(nul);
    shown.replace('\n', ' ');
    return QString::fromLatin1(shown).simplified();
}

// The adapter list's rows are 13 pixels high.
class AdapterRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Keeps the base delegate's width and sets only the height.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
    }
};

// Buttons are built from Latin-1 literals and placed at their designed geometry; CreateControls
// may widen them afterwards.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

void LogoLabel::mousePressEvent(QMouseEvent* event)
{
    // Only the left button emits clicked, on press; the release is not waited for.
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

// Delegates to the main constructor with default listener options.
TMainF::TMainF(QWidget* parent) : TMainF(ReplyListener::Options{}, parent) {}

// hints_ is built on table_ and round_ on *listener_, so both must exist first. round_'s discovery
// callback calls Guard without capturing this, which works because Guard is static; its loss
// callback writes RefreshRound::LossText into the message panel.
TMainF::TMainF(const ReplyListener::Options& listenerOptions, QWidget* parent)
    : QMainWindow(parent),
      table_(new DeviceTable(this)),
      status_(new StatusPanels(this)),
      listener_(new ReplyListener(this)),
      tracker_(new OutcomeTracker(this)),
      hints_(new RowHints(table_, this)),
      round_(new RefreshRound(
          *listener_, [] { Guard([] { SendDiscovery(); }); },
          [this](std::uint64_t lost) { status_->SetText(StatusPanels::MessagePanel, RefreshRound::LossText(lost)); },
          this)),
      listenerOptions_(listenerOptions)
{
    setObjectName(QStringLiteral("MainF"));
    setWindowTitle(QStringLiteral("CORVANE Quillon"));
    setWindowIcon(QIcon(QStringLiteral(":/assets/quillon.ico")));
    // Children inherit this 11-pixel font, and it is the font that CaptionShortfall and the grid's
    // column fitting measure in.
    setFont(DesignFont(11));
    setAutoFillBackground(true);
    // The window's ground is painted in the palette's button colour.
    setBackgroundRole(QPalette::Button);

    // CreateControls must come first: CreateMenu's handlers and FormCreate use the buttons, the
    // check box and the adapter list it creates.
    CreateControls();
    CreateMenu();

    // Each datagram the listener receives is handed to IdUDPServerUDPRead with its origin.
    listener_->SetHandler([this](const Byte* bytes, std::size_t length, const DatagramOrigin& origin) {
        IdUDPServerUDPRead(bytes, length, origin);
    });
    connect(status_, &StatusPanels::textChanged, this, &TMainF::ShowStatus);

    // The update commands send each request themselves, once; the tracker
    // only follows it to its answer or to the timeout.
    tracker_->SetOptions({std::chrono::milliseconds(AnswerTimeoutMs), 0});
    tracker_->SetSender([](const TrackedRequest&) {});
    // Answers that disagree are one of the rows' hints.
    hints_->SetConflictSource([this](int row) { return table_->IsMarked(row) ? table_->ConflictText(row) : QString(); });
    connect(tracker_, &OutcomeTracker::Completed, this, [this](const RequestResult& result) {
        // The completed request's MAC is turned into its cell text so the hint reaches the row
        // that shows that MAC.
        hints_->MarkResult(MacCell(result.request.mac), result.outcome, QByteArray::fromStdString(result.message));
    });
    connect(table_, &DeviceTable::commandsEnabledBySelection, this, [this] {
        // Selecting a cell enables the single-device commands; FormCreate starts them disabled.
        BtnUpdSel->setEnabled(true);
        BtnConDev->setEnabled(true);
    });

    // After Refresh, silence is explained; the explanation's tooltip goes
    // with the text.
    silence_ = new SilenceWatch(
        [this] { return table_->DeviceRowCount() > 0 || table_->LeftOutCount() > 0; }, this);
    // ShowSilence runs inside Guard, so a throw in it ends in an error box.
    connect(silence_, &SilenceWatch::silent, this, [this] { Guard([this] { ShowSilence(); }); });
    connect(status_, &StatusPanels::textChanged, this, [this](int panel, const QByteArray& text) {
        // ShowSilence stores silenceText_ before it sets the panel's text, so its own change
        // passes this test and keeps the tooltip; any other message clears it.
        if (panel == StatusPanels::MessagePanel && OneLine(text) != silenceText_)
            StatusPanel1->setToolTip(QString());
    });
    // Adapters that come and go are followed.
    addressWatch_ = new AddressWatch(this);
    // Each change the watch reports runs the same rescan as the menu item.
    connect(addressWatch_, &AddressWatch::changed, this, [this] { Guard([this] { MnuRescanClick(); }); });

    // Inside Guard, a failure in FormCreate (for example the listener failing to start) shows an
    // error box instead of leaving the constructor, and the window still opens.
    Guard([this] { FormCreate(); });

    // Opens at the designed place and size, wider where the grid's columns
    // need more for their texts in the font in use, within the screen. It
    // can grow, never shrink below the designed size.
    const QSize designed = sizeHint();
    // The designed size is the minimum, so the window can grow but not shrink below it.
    setMinimumSize(designed);
    // FittedExtraWidth is read after FormCreate because only a grid whose table has a header row
    // is fitted; before SetupHeader it would be 0. With no screen, an empty rectangle is passed as
    // the free area.
    const QRect opening = OpeningGeometry(QRect(QPoint(187, 112), designed),
                                          designed + QSize(DevList->FittedExtraWidth(), 0),
                                          screen() != nullptr ? screen()->availableGeometry() : QRect());
    move(opening.topLeft());
    resize(opening.size());
}

TMainF::~TMainF()
{
    // Stopped first, while the members that its handler reaches through this are still alive.
    listener_->Stop();
    if (MainF == this)
        MainF = nullptr;
}

void TMainF::CreateControls()
{
    auto* client = new ClientArea(this, [this](QSize size) { LayOutControls(size); });
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    Logo = new LogoLabel(client);
    Logo->setObjectName(QStringLiteral("Logo"));
    // 672 + 150 = 822, so the logo ends at the designed client area's right edge; LayOutControls
    // shifts it by the extra width to keep it there.
    Logo->setGeometry(672, 0, 150, 50);
    Logo->setPixmap(QPixmap(QStringLiteral(":/assets/logo.gif")));
    Logo->setScaledContents(true);
    Logo->setCursor(Qt::PointingHandCursor);
    // A click opens the website through the same handler as the Help menu item.
    connect(Logo, &LogoLabel::clicked, this, [this] { Guard([this] { MnuTolvexClick(); }); });
    Logo->setAccessibleName(QStringLiteral("CORVANE logo"));
    Logo->setAccessibleDescription(QStringLiteral("Opens the CORVANE website"));

    Label1 = new QLabel(QStringLiteral("Select Adapter :"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(48, 208, 95, 16);
    // The label uses a larger 13-pixel font than the window's 11.
    Label1->setFont(DesignFont(13));

    DevList = new DeviceGrid(table_, client);
    DevList->setObjectName(QStringLiteral("DevList"));
    DevList->setGeometry(GridGeometry);
    // The grid's columns share out extra width only once the grid is wider than these 793 pixels
    // plus the width its fitted columns need; with no fitted extra, a grid widened to 893 pixels
    // spreads 100 pixels over its columns in proportion to their table widths.
    DevList->SetDesignedWidth(GridGeometry.width());
    DevList->setAccessibleName(QStringLiteral("Devices"));
    // A new IP that another row already uses is warned about when the edit
    // ends; the text stays.
    connect(DevList, &DeviceGrid::editEnded, this, [this](int column, int row, bool changed) {
        // Only an edit of the IP column that changed the text is checked; editEnded arrives from
        // the event loop after the editor has closed, so the message box opens with no editor
        // left.
        if (column != DeviceTable::ColIpAddress || !changed)
            return;
        Guard([this, row] {
            // An empty text from NewIpClash means the new address clashes with no other row.
            const QString clash = hints_->NewIpClash(row);
            if (!clash.isEmpty())
                ShowMessage(clash);
        });
    });

    // The top row of buttons sits above the grid and keeps its place when the window grows.
    BtnRefresh = MakeButton(client, "BtnRefresh", "Refresh", {216, 8, 80, 33});
    BtnRefresh->setIcon(QIcon(QStringLiteral(":/assets/refresh.png")));
    BtnRefresh->setIconSize({16, 16});
    BtnExit = MakeButton(client, "BtnExit", "Exit", {344, 8, 80, 33});
    BtnExit->setIcon(QIcon(QStringLiteral(":/assets/exit.png")));
    BtnExit->setIconSize({16, 16});
    // The update and connect buttons lie below the grid and move down with its lower edge.
    BtnUpdSel = MakeButton(client, "BtnUpdSel", "Update Device", {176, 240, 90, 36});
    BtnUpdMul = MakeButton(client, "BtnUpdMul", "Update Multi", {288, 240, 90, 36});
    BtnUpdAll = MakeButton(client, "BtnUpdAll", "Update All", {392, 240, 90, 36});
    BtnConDev = MakeButton(client, "BtnConDev", "Connect to Device", {528, 240, 100, 36});

    EdtFind = new FindField(table_, client);
    EdtFind->setObjectName(QStringLiteral("EdtFind"));
    EdtFind->setGeometry(448, 14, 200, 21);
    // The found row was already made current by the find field; this only scrolls it into view, in
    // the current column.
    connect(EdtFind, &FindField::found, this,
            [this](int row) { DevList->scrollTo(table_->ModelIndex(table_->CurrentColumn(), row)); });
    ActFind = new QAction(QStringLiteral("Find Device"), this);
    ActFind->setObjectName(QStringLiteral("ActFind"));
    ActFind->setShortcut(QKeySequence::Find);
    // Ctrl+F works anywhere in the window, and the action is added to the window itself so that
    // its shortcut needs no menu entry.
    ActFind->setShortcutContext(Qt::WindowShortcut);
    addAction(ActFind);
    connect(ActFind, &QAction::triggered, this, [this] {
        EdtFind->setFocus(Qt::ShortcutFocusReason);
        EdtFind->selectAll();
    });

    ChkBcast = new QCheckBox(QStringLiteral("Control Packet Force Broadcast"), client);
    ChkBcast->setObjectName(QStringLiteral("ChkBcast"));
    ChkBcast->setGeometry(512, 208, 185, 25);

    EthList = new AdapterList(client);
    EthList->setObjectName(QStringLiteral("EthList"));
    EthList->setGeometry(152, 208, 313, 21);
    // The list is editable, but with NoInsert a typed text never becomes an entry, so entries and
    // adapters_ stay equal in number.
    EthList->setEditable(true);
    EthList->setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes an entry
    // Rows drawn by this delegate are 13 pixels high.
    EthList->setItemDelegate(new AdapterRowDelegate(EthList));
    // Named by its label (on Linux a combo box's name is its text, and the
    // label is told as its "labelled by" relation).
    Label1->setBuddy(EthList);
    EthList->setAccessibleName(QStringLiteral("Select Adapter"));
    // The editable list's line edit and popup view are named too, since screen readers may reach
    // them on their own.
    EthList->lineEdit()->setAccessibleName(QStringLiteral("Select Adapter"));
    EthList->view()->setAccessibleName(QStringLiteral("Adapters"));

    StatusMsg = new QStatusBar(client);
    StatusMsg->setObjectName(QStringLiteral("StatusMsg"));
    // The bar is an ordinary child of the client area at its designed place; LayOutControls moves
    // it down by the extra height and widens it by the extra width.
    StatusMsg->setGeometry(0, StatusBarTop, ClientWidth, StatusBarHeight);
    // A caption wider than its control in the font in use widens the
    // control: the buttons and the check box to the right, the label to the
    // left (it ends at the list it names). In a font as narrow as the
    // designed one nothing changes.
    for (QWidget* control : {static_cast<QWidget*>(BtnRefresh), static_cast<QWidget*>(BtnExit),
                             static_cast<QWidget*>(BtnUpdSel), static_cast<QWidget*>(BtnUpdMul),
                             static_cast<QWidget*>(BtnUpdAll), static_cast<QWidget*>(BtnConDev),
                             static_cast<QWidget*>(ChkBcast)})
        control->setGeometry(control->geometry().adjusted(0, 0, CaptionShortfall(*control), 0));
    // The label grows to the left so that its right edge stays at 48 + 95 = 143, just before the
    // list at 152; a shortfall of 10 pixels moves its left edge from 48 to 38. The geometries
    // recorded into designed_ next are these widened ones, so the layout moves the widened
    // controls.
    Label1->setGeometry(Label1->geometry().adjusted(-CaptionShortfall(*Label1), 0, 0, 0));
    // Every control at its designed place; LayOutControls moves them from
    // there when the window grows.
    for (QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        designed_.push_back({control, control->geometry()});
    StatusMsg->setSizeGripEnabled(false);
    StatusMsg->setAccessibleName(QStringLiteral("Status"));
    StatusPanel0 = new QLabel(StatusMsg);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    // The device panel keeps 250 pixels; the message panel's stretch factor of 1 gives it the
    // width left over.
    StatusPanel0->setFixedWidth(250);
    StatusPanel1 = new QLabel(StatusMsg);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    // The message panel takes the rest of the bar (at least 300 pixels):
    // some messages are long.
    StatusPanel1->setMinimumWidth(300);
    // The panels' texts are their names; the descriptions say what they hold.
    StatusPanel0->setAccessibleDescription(QStringLiteral("Device of the last reply"));
    StatusPanel1->setAccessibleDescription(QStringLiteral("Message of the last reply"));
    // The panels show device texts: plain text, never markup.
    StatusPanel0->setTextFormat(Qt::PlainText);
    StatusPanel1->setTextFormat(Qt::PlainText);
    StatusMsg->addWidget(StatusPanel0);
    StatusMsg->addWidget(StatusPanel1, 1);
    // textChanged reports only later changes, so the panels are filled with the texts the status
    // panels hold now.
    ShowStatus(StatusPanels::DevicePanel, status_->Text(StatusPanels::DevicePanel));
    ShowStatus(StatusPanels::MessagePanel, status_->Text(StatusPanels::MessagePanel));

    // Tab order: the grid first, then the buttons, the check box, the list,
    // and last the find field.
    const QList<QWidget*> order = {DevList, BtnRefresh, BtnExit, BtnUpdSel, BtnUpdMul,
                                   BtnUpdAll, BtnConDev, ChkBcast, EthList, EdtFind};
    // Chains neighbouring pairs: ten widgets give nine setTabOrder calls.
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    // The logo and the status bar are left out of focus and of the Tab chain.
    Logo->setFocusPolicy(Qt::NoFocus);
    StatusMsg->setFocusPolicy(Qt::NoFocus);

    auto bind = [this](QPushButton* button, void (TMainF::*handler)()) {
        // Each click calls the bound member through its pointer, inside Guard.
        connect(button, &QPushButton::clicked, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
    };
    bind(BtnRefresh, &TMainF::BtnRefreshClick);
    bind(BtnExit, &TMainF::BtnExitClick);
    bind(BtnUpdSel, &TMainF::BtnUpdSelClick);
    bind(BtnUpdMul, &TMainF::BtnUpdMulClick);
    bind(BtnUpdAll, &TMainF::BtnUpdAllClick);
    bind(BtnConDev, &TMainF::BtnConDevClick);
    // Both choosing an entry and typing in the list run EthListChange; ShowAdapters blocks the
    // list's signals, so its own filling runs neither.
    connect(EthList, &QComboBox::currentIndexChanged, this, [this] { Guard([this] { EthListChange(); }); });
    connect(EthList, &QComboBox::editTextChanged, this, [this] { Guard([this] { EthListChange(); }); });
}

// For example, a client area of 922 by 346 gives dx = 100 and dy = 50: the grid grows to 893 by
// 171, the status bar moves to 329 and widens to 922, the logo moves to x 772, and the buttons at
// 240 move to 290.
void TMainF::LayOutControls(QSize clientSize)
{
    // Extra room beyond the designed client area. The grid takes all of it;
    // what lies below the grid keeps its distance to the grid's lower edge,
    // what lies above stays, except the logo, which keeps to the right edge,
    // and the status bar, which spans the width.
    const int dx = std::max(0, clientSize.width() - ClientWidth);
    const int dy = std::max(0, clientSize.height() - ClientHeight);
    // designed_ holds each direct child of the client area with its geometry as recorded at the
    // end of CreateControls.
    for (const auto& [control, rect] : designed_) {
        if (control == DevList)
            control->setGeometry(rect.adjusted(0, 0, dx, dy));
        else if (control == StatusMsg)
            control->setGeometry(rect.translated(0, dy).adjusted(0, 0, dx, 0));
        else if (control == Logo)
            control->setGeometry(rect.translated(dx, 0));
        else if (rect.top() >= GridGeometry.bottom())
            control->setGeometry(rect.translated(0, dy));
    }
}

void TMainF::CreateMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    bar->setAccessibleName(QStringLiteral("Main menu"));
    // Each menu's accessible name is its caption.
    auto menu = [bar](const char* name, const char* caption) {
        QMenu* m = bar->addMenu(QString::fromLatin1(caption));
        m->setObjectName(QString::fromLatin1(name));
        m->setAccessibleName(QString::fromLatin1(caption));
        return m;
    };
    // Each menu item runs its handler through Guard, like the buttons; several items share a
    // handler with a button.
    auto item = [this](QMenu* m, const char* name, const char* caption, void (TMainF::*handler)()) {
        QAction* a = m->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
        return a;
    };
    File1 = menu("File1", "File");
    MnuSave = item(File1, "MnuSave", "Save Device List...", &TMainF::MnuSaveClick);
    MnuSave->setShortcut(QKeySequence::Save);
    MnuLoadPlan = item(File1, "MnuLoadPlan", "Load Plan...", &TMainF::MnuLoadPlanClick);
    MnuLoadPlan->setShortcut(QKeySequence::Open);
    File1->addSeparator();
    // File's Exit and the Exit button run the same handler.
    MnuExit = item(File1, "MnuExit", "Exit", &TMainF::BtnExitClick);
    Option1 = menu("Option1", "Option");
    MnuRefresh = item(Option1, "MnuRefresh", "Refresh", &TMainF::BtnRefreshClick);
    MnuUpdateDev = item(Option1, "MnuUpdateDev", "Update Device", &TMainF::BtnUpdSelClick);
    MnuUpdMul = item(Option1, "MnuUpdMul", "Update Multi-Device", &TMainF::BtnUpdMulClick);
    MnuUpdateAll = item(Option1, "MnuUpdateAll", "Update All", &TMainF::BtnUpdAllClick);
    MnuAssign = item(Option1, "MnuAssign", "Assign Addresses...", &TMainF::MnuAssignClick);
    // Only Assign has its own key combination; Save and Load Plan use the platform's standard
    // keys.
    MnuAssign->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    // The mark is set by the handler alone: the action is made checkable
    // only while the handler sets it, so a click never toggles it by itself.
    MnuBcast = item(Option1, "MnuBcast", "Control Packet Force Broadcast", &TMainF::MnuBcastClick);
    MnuRescan = item(Option1, "MnuRescan", "Rescan Adapters", &TMainF::MnuRescanClick);
    Help2 = menu("Help2", "Help");
    MnuTolvex = item(Help2, "MnuTolvex", "CORVANE Website", &TMainF::MnuTolvexClick);
    MnuVer = item(Help2, "MnuVer", "Version", &TMainF::MnuVerClick);
    MnuLegend = item(Help2, "MnuLegend", "Row Colours", &TMainF::MnuLegendClick);
    MnuNoAnswer = item(Help2, "MnuNoAnswer", "When No Device Answers", &TMainF::MnuNoAnswerClick);
}

// Button, menu and the other slots that call it run their handlers here, so an exception ends in
// an error box rather than in Qt's event loop. A std::exception's text is decoded as local 8-bit;
// anything else thrown shows an empty message.
void TMainF::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowError(QString());
    }
}

// The adapter list is filled before the listener starts, so SelectedLocalAddress is already set.
// All four update and connect buttons start disabled: a Refresh enables Update Multi and Update
// All, and selecting a cell enables Update Device and Connect to Device.
void TMainF::FormCreate()
{
    FillAdapterList();
    listener_->Start(listenerOptions_);
    table_->SetupHeader();
    BtnUpdSel->setEnabled(false);
    BtnUpdMul->setEnabled(false);
    BtnUpdAll->setEnabled(false);
    BtnConDev->setEnabled(false);
}

// When the enumeration fails the list is treated as empty: nothing is chosen and there is no
// preferred adapter.
void TMainF::FillAdapterList()
{
    // Every IPv4 address of every adapter that is up, at most
    // AdapterEntryLimit of them; the first one is chosen.
    std::vector<AdapterAddress> adapters = ListAdapterAddresses().value_or(std::vector<AdapterAddress>{});
    const int chosen = adapters.empty() ? -1 : 0;
    ShowAdapters(std::move(adapters), chosen);
    hasPreferred_ = chosen >= 0;
    // ShowAdapters has moved the list into adapters_, so the first chosen entry is read from
    // there.
    if (hasPreferred_)
        preferred_ = adapters_.front();
}

// Entry i of the list, adapters_[i] and AdapterAddressTable[i] all describe the same adapter;
// slots beyond the listed entries are emptied.
void TMainF::ShowAdapters(std::vector<AdapterAddress> adapters, int chosen)
{
    adapters_ = std::move(adapters);
    if (adapters_.size() > static_cast<std::size_t>(AdapterEntryLimit))
        adapters_.resize(static_cast<std::size_t>(AdapterEntryLimit));
    // Filling and choosing do not run the change handler.
    QSignalBlocker block(EthList);
    EthList->clear();
    int n = 0;
    for (const AdapterAddress& adapter : adapters_) {
        const auto& hw = adapter.hardwareAddress;
        // The hardware address is shown as six upper-case hex bytes separated by colons.
        const QString hardware =
            QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        const QString address = QString::fromStdString(adapter.Text());
        // The item's data keeps the leading line feed; AdapterEntry hands that back, while the
        // shown text is its OneLine form without it.
        const QByteArray entry = "\n" + QStringLiteral("%1 (%2)").arg(address, hardware).toLatin1();
        EthList->addItem(OneLine(entry), entry);
        AdapterAddressTable[static_cast<std::size_t>(n)] = address;
        ++n;
    }
    for (int i = n; i < AdapterSlotCount; ++i)
        AdapterAddressTable[static_cast<std::size_t>(i)].clear();
    // An index past the entries, such as 0 on an empty list, becomes -1, which leaves the list
    // with no current entry and SelectedLocalAddress empty.
    if (chosen >= n)
        chosen = -1;
    EthList->setCurrentIndex(chosen);
    SelectedLocalAddress = chosen >= 0 ? AdapterAddressTable[static_cast<std::size_t>(chosen)] : QString();
    FollowChosenSubnet();
}

// A rescan chooses, in order, the user's preferred adapter, the entry that was current, and the
// first entry, and reports in the message panel when the current adapter has gone or the preferred
// one has come back.
void TMainF::MnuRescanClick()
{
    const auto read = ListAdapterAddresses();
    if (!read)
        return;  // the enumeration failed: keep what is listed
    std::vector<AdapterAddress> adapters = *read;
    // Cut to the limit before the comparison, as adapters_ was, so that more adapters than slots
    // do not count as a change on each rescan.
    if (adapters.size() > static_cast<std::size_t>(AdapterEntryLimit))
        adapters.resize(static_cast<std::size_t>(AdapterEntryLimit));
    // Two entries are the same adapter when address and interface name match; hardware address and
    // prefix length are compared only by unchanged.
    const auto same = [](const AdapterAddress& a, const AdapterAddress& b) {
        return a.address == b.address && a.interfaceName == b.interfaceName;
    };
    const auto find = [&](const AdapterAddress& wanted) {
        const auto it = std::find_if(adapters.begin(), adapters.end(),
                                     [&](const AdapterAddress& a) { return same(a, wanted); });
        return it == adapters.end() ? -1 : static_cast<int>(it - adapters.begin());
    };
    // Any difference in count, order, hardware address or prefix length counts as a change.
    const auto unchanged = [&] {
        if (adapters.size() != adapters_.size())
            return false;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            if (!same(adapters[i], adapters_[i]) || adapters[i].hardwareAddress != adapters_[i].hardwareAddress ||
                adapters[i].prefixLength != adapters_[i].prefixLength)
                return false;
        }
        return true;
    };
    if (unchanged())
        return;

    const int current = EthList->currentIndex();
    const bool hadCurrent = current >= 0 && static_cast<std::size_t>(current) < adapters_.size();
    const AdapterAddress was = hadCurrent ? adapters_[static_cast<std::size_t>(current)] : AdapterAddress{};
    const auto name = [](const AdapterAddress& a) {
        const QString address = QString::fromStdString(a.Text());
        return a.interfaceName.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(address, a.interfaceName);
    };

    // The user's choice when it exists; else the current entry while it
    // exists; else the first.
    int chosen = hasPreferred_ ? find(preferred_) : -1;
    // For example, preferred adapter A vanished earlier and B was chosen in its place; when A
    // appears again it is chosen, and because B was current, A is reported as back.
    const bool preferredBack = chosen >= 0 && hadCurrent && !same(was, preferred_);
    if (chosen < 0 && hadCurrent)
        chosen = find(was);
    // True only when neither the preferred adapter nor the current one is found; a found preferred
    // adapter takes over without a gone message.
    const bool currentGone = hadCurrent && chosen < 0;
    if (chosen < 0 && !adapters.empty())
        chosen = 0;
    // The first adapter ever chosen becomes the preferred one.
    if (!hasPreferred_ && chosen >= 0) {
        preferred_ = adapters[static_cast<std::size_t>(chosen)];
        hasPreferred_ = true;
    }
    // adapters is moved into adapters_ here, so the messages below read adapters_.
    ShowAdapters(std::move(adapters), chosen);

    QString told;
    if (currentGone) {
        told = chosen >= 0 ? QStringLiteral("Adapter %1 has gone; requests now leave from %2.")
                                 .arg(name(was), name(adapters_[static_cast<std::size_t>(chosen)]))
                           : QStringLiteral("Adapter %1 has gone; no adapter is left.").arg(name(was));
    } else if (preferredBack) {
        told = QStringLiteral("Adapter %1 is back and chosen again.").arg(name(preferred_));
    }
    if (!told.isEmpty())
        status_->SetText(StatusPanels::MessagePanel, told.toLatin1());
}

void TMainF::FollowChosenSubnet()
{
    // With no current entry, or an index past adapters_, the hints get address 0 and prefix length
    // -1.
    const int i = EthList->currentIndex();
    if (i >= 0 && static_cast<std::size_t>(i) < adapters_.size())
        hints_->SetLocalSubnet(adapters_[static_cast<std::size_t>(i)].address,
                               adapters_[static_cast<std::size_t>(i)].prefixLength);
    else
        hints_->SetLocalSubnet(0, -1);
}

QByteArray TMainF::AdapterEntry(int index) const
{
    // Returns the entry's stored text with its leading line feed, or an empty array for an index
    // with no entry.
    return EthList->itemData(index).toByteArray();
}

void TMainF::EthListChange()
{
    const int i = EthList->currentIndex();
    // An entry chosen by the user becomes the preferred adapter that later rescans try to keep.
    if (i >= 0 && i < EthList->count() && i < AdapterSlotCount) {
        SelectedLocalAddress = AdapterAddressTable[static_cast<std::size_t>(i)];
        FollowChosenSubnet();
        if (static_cast<std::size_t>(i) < adapters_.size()) {
            preferred_ = adapters_[static_cast<std::size_t>(i)];
            hasPreferred_ = true;
        }
    }
}

void TMainF::ShowStatus(int panel, const QByteArray& text)
{
    // Any panel other than the device panel is shown in the message panel.
    QLabel* label = panel == StatusPanels::DevicePanel ? StatusPanel0 : StatusPanel1;
    label->setText(OneLine(text));
}

void TMainF::IdUDPServerUDPRead(const unsigned char* bytes, std::size_t length, const DatagramOrigin& origin)
{
    // An empty datagram is dropped before anything recognises it.
    if (length == 0)
        return;
    // A reply that arrived before the last Refresh belongs to an earlier round.
    if (round_->ArrivedBefore(origin) && Recognise(bytes, length) == MessageKind::DiscoveryReply)
        return;
    // Comparing row counts around HandleDatagram is how a newly listed device is noticed.
    const int rowsBefore = table_->RowCount();
    HandleDatagram(*table_, *status_, bytes, length, origin);
    if (table_->RowCount() > rowsBefore) {
        // A device was listed: keep what the table does not of its answer,
        // for the file forms.
        if (const auto reply = DecodeDiscoveryReply(bytes, length))
            answers_.Set(table_->RowCount() - 2, *reply, origin.sourceAddress, HeardOn(origin, adapters_));
    } else if (Recognise(bytes, length) == MessageKind::ConfigReply) {
        if (!tracker_->HandleDatagram(bytes, length, origin)) {
            // An answer after the timeout still tells what became of the
            // update: a row that was sent to shows it.
            if (const auto reply = DecodeConfigReply(bytes, length)) {
                const QByteArray mac = MacCell(reply->mac);
                const int row = table_->FindRowByMac(mac);
                // Only a row that already carries an outcome state, one that was sent to, takes
                // the late answer.
                if (row != DeviceTable::NoRow && hints_->OutcomeOf(row).state != RowHints::State::None) {
                    const std::string message = FieldText(reply->message);
                    hints_->MarkResult(mac, OutcomeOfMessage(message), QByteArray::fromStdString(message));
                }
            }
        }
    }
}

void TMainF::BtnRefreshClick()
{
    // The round is begun before the table is cleared and discovery is sent, so replies to earlier
    // rounds that arrive later are recognised by ArrivedBefore and dropped.
    round_->Begin();
    silence_->Begin();
    table_->ClearDeviceTable();
    // The kept answers are cleared with the table, so their row indexes never point at rows of an
    // earlier round.
    answers_.Clear();
    BtnUpdMul->setEnabled(true);
    BtnUpdAll->setEnabled(true);
    SendDiscovery();
}

void TMainF::BtnExitClick()
{
    // Closes through MainF when it is set, else this window.
    if (MainF != nullptr)
        MainF->close();
    else
        close();
}

UpdateCommand TMainF::MakeUpdateCommand()
{
    // The command reads the broadcast check box when it sends, disables Update Device through its
    // second callback, passes each sent request to the third, and asks the last one to confirm
    // that the new addresses are free.
    return UpdateCommand{*table_, *PwdDlg, *CfgDlg, [this] { return ChkBcast->isChecked(); },
                         [this] { BtnUpdSel->setEnabled(false); },
                         [this](int, const ConfigRequest& request, const std::string& host, bool broadcast) {
                             TrackedRequest tracked;
                             // tracked.mac is filled from the six request bytes starting at offset
                             // 10.
                             std::copy_n(request.Bytes().begin() + 10, 6, tracked.mac.begin());
                             tracked.bytes = request.Bytes();
                             tracked.destination = host;
                             tracked.localAddress = SelectedLocalAddress.toStdString();
                             tracked.broadcast = broadcast;
                             // The tracker's sender does nothing, so Submit only starts watching
                             // for the answer or the timeout; the row is then marked as sent.
                             tracker_->Submit(tracked);
                             hints_->MarkSent(MacCell(tracked.mac), broadcast);
                         },
                         [this](const std::vector<int>& rows) { return ConfirmAddressesFree(rows); }};
}

const AdapterAddress* TMainF::ChosenAdapter() const
{
    // The pointer is into adapters_ and holds only until ShowAdapters replaces the list.
    const int i = EthList->currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= adapters_.size())
        return nullptr;
    return &adapters_[static_cast<std::size_t>(i)];
}

bool TMainF::ConfirmAddressesFree(const std::vector<int>& rows)
{
    return ConfirmNewAddressesFree(*table_, answers_, rows, ChosenAdapter(), AddressProber);
}

void TMainF::MnuAssignClick()
{
    AssignAddressesToRows(*table_, answers_, *CfgDlg, ChosenAdapter(), AddressProber, this);
}

void TMainF::BtnUpdSelClick()
{
    // Each click builds a fresh command around the present table, dialogs and check box.
    UpdateCommand command = MakeUpdateCommand();
    UpdateCurrentRow(command);
}

void TMainF::BtnUpdMulClick()
{
    UpdateCommand command = MakeUpdateCommand();
    UpdateTickedRows(command);
}

void TMainF::BtnUpdAllClick()
{
    UpdateCommand command = MakeUpdateCommand();
    UpdateAllRows(command);
}

void TMainF::BtnConDevClick()
{
    // The qualified name calls the free function of the same name, not this member.
    quillon::BtnConDevClick(*table_);
}

void TMainF::MnuTolvexClick()
{
    OpenUrl(QByteArray(WebsiteAddress));
}

void TMainF::MnuVerClick()
{
    ShowMessage(QString::fromLatin1(VersionText));
}

void TMainF::MnuSaveClick()
{
    const QString path = ChooseFile(this, {FileChoice::Save, QStringLiteral("Save Device List"),
                                           QStringLiteral("CSV files (*.csv);;JSON files (*.json)"),
                                           QStringLiteral("csv")});
    if (path.isEmpty())
        return;
    // A path ending in .json, in any case, is written as JSON; anything else as CSV.
    const bool json = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, write or commit leaves any old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(DeviceListFile(*table_, answers_, json)) < 0 || !file.commit())
        ShowError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void TMainF::MnuLoadPlanClick()
{
    const QString path = ChooseFile(this, {FileChoice::Open, QStringLiteral("Load Plan"),
                                           QStringLiteral("Plans (*.csv *.json);;All files (*)"), QString()});
    if (path.isEmpty())
        return;
    // A plan of MaxPlanRows rows is a few MiB; anything far larger is not one.
    constexpr qint64 MaxPlanBytes = 64 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    // 64 * 1024 * 1024 = 67108864 bytes is the limit.
    if (file.size() > MaxPlanBytes) {
        ShowError(QStringLiteral("Cannot read %1: the file is larger than 64 MiB").arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Reading at most one byte past the limit bounds the read even if the file grew after the size
    // check.
    const QByteArray text = file.read(MaxPlanBytes + 1);
    const PlanLoad load = ApplyPlan(*table_, answers_, text, path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive));
    // A plan applied without problems shows no message.
    if (load.problems.isEmpty())
        return;
    // Every problem in one box; at most 40 lines of them.
    QStringList lines = load.problems.mid(0, 40);
    // For example, 45 problems show the first 40 lines and then "... and 5 more".
    if (load.problems.size() > 40)
        lines << QStringLiteral("... and %1 more").arg(load.problems.size() - 40);
    ShowMessage(QStringLiteral("%1 device(s) filled from the plan %2.\n\n%3")
                    .arg(load.filled)
                    .arg(QFileInfo(path).fileName(), lines.join(QLatin1Char('\n'))));
}

void TMainF::MnuLegendClick()
{
    ShowMessage(RowHints::Legend());
}

void TMainF::ShowSilence()
{
    // Only the chosen adapter, if any, is examined; with none the list of asked adapters is empty.
    std::vector<AdapterAddress> asked;
    const int i = EthList->currentIndex();
    if (i >= 0 && static_cast<std::size_t>(i) < adapters_.size())
        asked.push_back(adapters_[static_cast<std::size_t>(i)]);
    const QStringList findings = SilenceFindings(asked);
    // silenceText_ is set before the panel's text so that the textChanged handler keeps the
    // tooltip set next.
    silenceText_ = SilenceLine(findings);
    status_->SetText(StatusPanels::MessagePanel, silenceText_.toLatin1());
    // The full report goes into the message panel's tooltip, one finding per line.
    StatusPanel1->setToolTip(SilenceReport(findings).join(QLatin1Char('\n')));
}

void TMainF::MnuNoAnswerClick()
{
    QStringList lines{QStringLiteral("When Refresh finds no device:")};
    for (const QString& cause : SilenceCauses())
        lines << QStringLiteral("- ") + cause;
    ShowMessage(lines.join(QLatin1Char('\n')));
}

void TMainF::SetBcastMark(bool on)
{
    // Checkable is set before checked: QAction ignores setChecked while it is not checkable, so
    // turning the mark on needs that order.
    MnuBcast->setCheckable(on);
    MnuBcast->setChecked(on);
}

void TMainF::MnuBcastClick()
{
    // The check box is the truth; the menu mark follows it.
    if (ChkBcast->isChecked()) {
        // Turning off clears the mark before the box is unchecked; turning on checks the box first
        // and then sets the mark.
        SetBcastMark(false);
        ChkBcast->setChecked(false);
    } else {
        ChkBcast->setChecked(true);
        SetBcastMark(true);
    }
}

}  // namespace quillon

// The main window: the device table, the adapter drop-down, the command
// buttons, the menu, the status bar and the logo.
//
// Every command handler runs behind one boundary (Guard) that shows an
// escaped error in the error box and lets the program carry on with the
// state as the handler left it.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QMainWindow>
#include <functional>
#include <vector>

#include "operations/AdapterAddresses.h"
#include "operations/AddressInUse.h"
#include "operations/DatagramOrigin.h"
#include "operations/ReplyListener.h"
#include "table/FleetFiles.h"

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;
class QStatusBar;

namespace quillon {

class AddressWatch;
class DeviceGrid;
class DeviceTable;
class FindField;
class OutcomeTracker;
class RowHints;
class RefreshRound;
class SilenceWatch;
class StatusPanels;
struct UpdateCommand;

// The logo: a picture that takes clicks.
class LogoLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TMainF : public QMainWindow {
    Q_OBJECT

public:
    // The web site that Help > "CORVANE Website" and the logo open.
    static constexpr const char* WebsiteAddress = "https://www.corvane.example/";
    static constexpr const char* VersionText = "Version 1.0 Build 141120";
    // How long a row waits for its device's answer before it shows "no
    // answer". The window sends each request once.
    static constexpr int AnswerTimeoutMs = 2000;

    explicit TMainF(QWidget* parent = nullptr);
    // With the listener's settings given (tests and benchmarks: a capped
    // receive buffer, for instance).
    explicit TMainF(const ReplyListener::Options& listenerOptions, QWidget* parent = nullptr);
    ~TMainF() override;

    // Controls, by their names.
    LogoLabel* Logo;
    QLabel* Label1;
    DeviceGrid* DevList;
    QPushButton* BtnRefresh;
    QPushButton* BtnExit;
    QPushButton* BtnUpdSel;
    QPushButton* BtnUpdMul;
    QPushButton* BtnUpdAll;
    QPushButton* BtnConDev;
    QCheckBox* ChkBcast;
    QComboBox* EthList;
    QStatusBar* StatusMsg;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    // Finding a device: the field right of Exit, Ctrl+F goes to it.
    FindField* EdtFind;
    QAction* ActFind;

    QMenu* File1;
    QMenu* Option1;
    QMenu* Help2;
    QAction* MnuSave;
    QAction* MnuLoadPlan;
    QAction* MnuExit;
    QAction* MnuRefresh;
    QAction* MnuUpdateDev;
    QAction* MnuUpdMul;
    QAction* MnuUpdateAll;
    QAction* MnuAssign;
    QAction* MnuBcast;
    QAction* MnuRescan;
    QAction* MnuTolvex;
    QAction* MnuVer;
    QAction* MnuLegend;
    QAction* MnuNoAnswer;

    DeviceTable& Table() const { return *table_; }
    StatusPanels& Status() const { return *status_; }
    ReplyListener& IdUDPServer() const { return *listener_; }
    // The outcome of each request sent, and the rows' hints and outcomes.
    OutcomeTracker& Outcomes() const { return *tracker_; }
    RowHints& Hints() const { return *hints_; }
    // What the table does not keep of the listed devices' answers (for Save
    // Device List and plans).
    const ListedAnswers& Answers() const { return answers_; }
    RefreshRound& Round() const { return *round_; }
    // The wait after Refresh that ends in "No device answered.".
    SilenceWatch& Silence() const { return *silence_; }
    // The exact bytes behind adapter entry i (leading line feed included).
    QByteArray AdapterEntry(int index) const;

    // Command handlers.
    void BtnRefreshClick();
    void BtnExitClick();
    void BtnUpdSelClick();
    void BtnUpdMulClick();
    void BtnUpdAllClick();
    void BtnConDevClick();
    void MnuTolvexClick();
    void MnuVerClick();
    void MnuBcastClick();
    void MnuSaveClick();
    void MnuLoadPlanClick();
    void MnuLegendClick();
    void MnuNoAnswerClick();
    // Reads the adapter list again (Option > Rescan Adapters, and by itself
    // when the system's addresses change). The chosen entry stays chosen
    // while it exists; when it has gone the first entry is chosen and the
    // status bar says so, and when it comes back it is chosen again.
    void MnuRescanClick();
    // Assign Addresses: for the rows ticked in the selection dialog (all
    // rows when none is ticked), fills the IP Address, NetMask, Gateway and
    // Description cells from the dialog's assignment. Sends nothing.
    void MnuAssignClick();
    void EthListChange();
    void IdUDPServerUDPRead(const unsigned char* bytes, std::size_t length, const DatagramOrigin& origin = {});

    // Looks for hosts that answer for addresses (Assign Addresses, and the
    // updates before they send); empty: the kernel's neighbour table. Tests
    // put a played segment here.
    NeighbourProber AddressProber;

    // Runs a handler; an error that escapes it is shown in the error box.
    static void Guard(const std::function<void()>& handler);

private:
    void CreateControls();
    void CreateMenu();
    void FormCreate();
    void FillAdapterList();
    // Puts `adapters` into the drop-down and chooses entry `chosen` (-1:
    // none).
    void ShowAdapters(std::vector<AdapterAddress> adapters, int chosen);
    // "No device answered." in the status bar, the causes in its tooltip.
    void ShowSilence();
    void ShowStatus(int panel, const QByteArray& text);
    UpdateCommand MakeUpdateCommand();
    void SetBcastMark(bool on);
    // The adapter entry chosen under Select Adapter, or nullptr.
    const AdapterAddress* ChosenAdapter() const;
    // Before an update: the rows' new addresses that a host that is not a
    // listed device answers for; asks whether to send anyway (default No).
    bool ConfirmAddressesFree(const std::vector<int>& rows);
    // Places the controls for a client area of this size (see the
    // constructor for the rules).
    void LayOutControls(QSize clientSize);
    // Gives the hints the chosen adapter's subnet.
    void FollowChosenSubnet();

    DeviceTable* table_;
    StatusPanels* status_;
    ReplyListener* listener_;
    OutcomeTracker* tracker_;
    RowHints* hints_;
    ListedAnswers answers_;
    // The adapter entries behind EthList, in its order.
    std::vector<AdapterAddress> adapters_;
    // The client area's controls with their designed geometry.
    std::vector<std::pair<QWidget*, QRect>> designed_;
    RefreshRound* round_;
    ReplyListener::Options listenerOptions_;
    SilenceWatch* silence_ = nullptr;
    QString silenceText_;  // the message panel's text while it tells of silence
    AddressWatch* addressWatch_ = nullptr;
    // The entry the user chose last (at start: the first entry); chosen
    // again whenever it exists.
    AdapterAddress preferred_;
    bool hasPreferred_ = false;
};

// The single instance, set by the entry.
extern TMainF* MainF;

}  // namespace quillon

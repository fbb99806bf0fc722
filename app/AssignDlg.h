// Assign Addresses: addresses for the chosen rows from a start address, in
// the table's order or in the order MACs are scanned or pasted, with a
// preview of the old and new values and the addresses found in use.
//
// The dialog only computes: OK leaves the rows in Rows(), and the window
// fills the IP Address, NetMask, Gateway and Description cells from them.
// Nothing is sent. Addresses a host on the segment answers for are skipped;
// they are looked for when Check Addresses or OK is pressed (the probe takes
// about a second), and OK stays open when that found new ones, so that the
// preview is seen before the cells change.
#pragma once

#include <QDialog>
#include <map>
#include <set>
#include <vector>

#include "operations/AddressInUse.h"
#include "operations/Assignment.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace quillon {

class DeviceTable;
class ListedAnswers;
class TCfgDlg;

// Assign Addresses on the window's table: the rows ticked in `selection`
// (every device row when none is ticked; nothing when it is cancelled), the
// dialog, and on OK the IP Address, NetMask, Gateway and Description cells
// of those rows filled from it. Mask and gateway start as the adapter's.
void AssignAddressesToRows(DeviceTable& table, const ListedAnswers& answers, TCfgDlg& selection,
                           const AdapterAddress* adapter, const NeighbourProber& prober, QWidget* parent);

// Before an update sends: the rows' new addresses (IP Address cells that
// differ from DeviceIP) that a host that is not a listed device answers
// for, probed from `adapter`; when there are any, asks whether to send
// anyway, No being the default. True: go on.
bool ConfirmNewAddressesFree(const DeviceTable& table, const ListedAnswers& answers, const std::vector<int>& rows,
                             const AdapterAddress* adapter, const NeighbourProber& prober);

class TAssignDlg : public QDialog {
    Q_OBJECT

public:
    struct Setup {
        DeviceList listed;             // every listed device, in table order
        std::vector<MacBytes> chosen;  // the devices to give addresses, in table order
        const AdapterAddress* adapter = nullptr;  // the sending adapter; nullptr: none chosen
        NeighbourProber prober;                   // empty: the real probe
        QString start, mask, gateway;             // the fields' first texts
    };

    explicit TAssignDlg(Setup setup, QWidget* parent = nullptr);

    QLineEdit* StartEdit;
    QLineEdit* EndEdit;
    QLineEdit* MaskEdit;
    QLineEdit* GatewayEdit;
    QLineEdit* TemplateEdit;
    QRadioButton* TableOrder;
    QRadioButton* ScannedOrder;
    QPlainTextEdit* ScanBox;
    QTableWidget* Preview;
    QLabel* Problem;   // why there is no assignment, or empty
    QLabel* InUse;     // the addresses found in use and what was not checked
    QPushButton* CheckBtn;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

    // The preview's columns.
    enum PreviewColumn { ColMac, ColName, ColIp, ColMask, ColGateway, ColDescription, ColNote, PreviewColumns };

    // The assignment of the fields as they stand (the rows after OK).
    const std::vector<PlanRow>& Rows() const { return rows_; }

public slots:
    // Looks for hosts on the new addresses and assigns again around them.
    void CheckAddresses();
    void OkClick();

private:
    AssignmentInput Input(QString& problem, std::vector<QStringList>& notes) const;
    void UpdatePreview();
    InUseCheck CachedProbe(const AdapterAddress& adapter, const std::vector<std::uint32_t>& addresses);

    Setup setup_;
    std::vector<PlanRow> rows_;
    std::set<std::uint32_t> probed_;
    std::map<std::uint32_t, MacBytes> holders_;  // address -> hardware address, as the probe found it
    std::set<std::uint32_t> inUse_;              // found in use by a host that is not listed: skipped
    QStringList foundTexts_;
    QStringList notChecked_;
};

}  // namespace quillon

// Giving listed devices new settings: Update Device, Update Multi and
// Update All, all built on UpdateDeviceRow.
//
// Each row is read afresh from the table, turned into a ConfigRequest,
// listed in the confirmation dialog with a box for the device's current
// password, and sent once. The device's answer is not waited for: the
// listener shows it in the status bar whenever it comes, and the window
// follows it for the row (UpdateCommand::sent).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace quillon {

class ConfigRequest;
class DeviceTable;
class TCfgDlg;
class TPwdDlg;

// What the update commands work with.
struct UpdateCommand {
    DeviceTable& table;
    TPwdDlg& pwdDlg;
    TCfgDlg& cfgDlg;
    // Whether "Control Packet Force Broadcast" is ticked.
    std::function<bool()> forceBroadcast;
    // Disables the Update Device button after a send.
    std::function<void()> disableUpdateDevice;
    // Told of each request that has left: its row, its bytes, the host it
    // went to and whether it was broadcast. Optional.
    std::function<void(int row, const ConfigRequest& request, const std::string& host, bool broadcast)> sent;
    // Asked once before the rows are updated, with all of them: false when
    // the user does not want them sent (a new address is in use). Optional.
    std::function<bool(const std::vector<int>& rows)> addressesFree;

    // Update Multi and Update All set these for the length of the command:
    // the confirmation offers "Use this password for the remaining rows"
    // while no password is held; once ticked with a password, the remaining
    // rows go without a dialog (a marked row still asks). Emptied when the
    // command ends.
    bool offerBatchPassword = false;
    QByteArray batchPassword;
};

// The rows ticked in the selection dialog, as Update Multi chooses them.
// False when the dialog was cancelled. The dialog's list is emptied
// whatever happens.
bool ChooseTickedRows(TCfgDlg& dialog, const DeviceTable& table, std::vector<int>& rows);

// Updates one row. A row without a device does nothing; a rejected address,
// a new password that does not fit and an empty password box (Cancel, Esc
// and the close control empty it) are told in a message box and leave the
// row as it was. A marked row (its answers
// disagreed) first asks whether to send at all (ConflictQuestion); No leaves
// the row as it was. A send failure is thrown.
void UpdateDeviceRow(UpdateCommand& command, int row);

// Update Device: the current row.
void UpdateCurrentRow(UpdateCommand& command);
// Update Multi: the rows ticked in the selection dialog. The dialog's list
// is emptied whatever happens. One password may serve the remaining rows.
void UpdateTickedRows(UpdateCommand& command);
// Update All: every device row, the row count read afresh before each. One
// password may serve the remaining rows.
void UpdateAllRows(UpdateCommand& command);

// The texts the commands show, exposed for tests.
QByteArray SettingsLine(const QByteArray& header, const QByteArray& value);
QByteArray SelectionEntry(const DeviceTable& table, int row);
// The question asked before the password of a marked row: why it is marked,
// and where the request would go.
QString ConflictQuestion(const DeviceTable& table, int row, bool broadcast);

}  // namespace quillon

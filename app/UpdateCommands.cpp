#include "app/UpdateCommands.h"

#include "app/CfgDlg.h"
#include "app/PwdDlg.h"
#include "operations/Discovery.h"
#include "platform/Dialogs.h"
#include "operations/RequestBuilding.h"
#include "protocol/Wire.h"
#include "table/CellForms.h"
#include "table/DeviceTable.h"

namespace quillon {

namespace {

std::string_view View(const QByteArray& text)
{
    return std::string_view(text.constData(), static_cast<std::size_t>(text.size()));
}

// A cell as the update reads it: up to its first NUL.
QByteArray Text(const DeviceTable& table, int column, int row)
{
    return UpToNul(table.Cell(column, row));
}

// The description field takes the cell byte for byte, except that the line
// feed a reply put in front of it is not part of the description: without
// this, every update of an unedited row would write a line feed into the
// device and lose the description's last character.
QByteArray DescriptionBytes(const QByteArray& cell)
{
    return cell.startsWith('\n') ? cell.mid(1) : cell;
}

// Lists the row's settings in the confirmation dialog and asks for the
// device's current password. False, after "Cancel Configuration", when the
// dialog was cancelled or closed, or left empty. With a batch password on
// offer, ticking the box holds the password for the command's remaining
// rows.
bool ConfirmRow(UpdateCommand& command, int row, QByteArray& password)
{
    const DeviceTable& table = command.table;
    TPwdDlg& dialog = command.pwdDlg;
    dialog.SetTitle(Text(table, DeviceTable::ColDeviceName, row) + " (" + Text(table, DeviceTable::ColMac, row) + ")");
    dialog.ClearLines();
    dialog.AddLine("Setting info :");
    for (int column = DeviceTable::ColMac; column < DeviceTable::ColumnCount; ++column) {
        QByteArray value = Text(table, column, row);
        if (column == DeviceTable::ColNewPassword && value.isEmpty())
            value = "No Change";
        dialog.AddLine(SettingsLine(Text(table, column, DeviceTable::HeaderRow), value));
    }
    dialog.OfferBatchPassword(command.offerBatchPassword && command.batchPassword.isEmpty());
    // Only OK sends; Cancel, Esc and the close control empty the box anyway.
    const bool confirmed = dialog.exec() == 1;
    password = confirmed ? dialog.PasswordText() : QByteArray();
    const bool holdForBatch = confirmed && dialog.BatchPasswordChosen();
    dialog.SetPasswordText(QByteArray());
    dialog.OfferBatchPassword(false);
    if (password.isEmpty()) {
        ShowMessage(QStringLiteral("Cancel Configuration"));
        return false;
    }
    if (holdForBatch)
        command.batchPassword = password;
    return true;
}

// Holds the batch password for the length of one command, and forgets it
// (its bytes overwritten) when the command ends, however it ends.
class BatchPasswordScope {
public:
    explicit BatchPasswordScope(UpdateCommand& command) : command_(command)
    {
        Forget();
        command_.offerBatchPassword = true;
    }
    ~BatchPasswordScope()
    {
        Forget();
        command_.offerBatchPassword = false;
    }
    BatchPasswordScope(const BatchPasswordScope&) = delete;
    BatchPasswordScope& operator=(const BatchPasswordScope&) = delete;

private:
    void Forget()
    {
        command_.batchPassword.fill('\0');
        command_.batchPassword.clear();
    }
    UpdateCommand& command_;
};

}  // namespace

QByteArray SettingsLine(const QByteArray& header, const QByteArray& value)
{
    QByteArray line = header;
    if (line.size() < 15)
        line.append(QByteArray(15 - line.size(), ' '));
    return line + " \t: " + value;
}

QByteArray SelectionEntry(const DeviceTable& table, int row)
{
    QByteArray entry = Text(table, DeviceTable::ColRowNumber, row) + " - " +
                       Text(table, DeviceTable::ColDeviceName, row) + " (" + Text(table, DeviceTable::ColMac, row) +
                       ") ";
    return row > 1 ? '\n' + entry : entry;
}

QString ConflictQuestion(const DeviceTable& table, int row, bool broadcast)
{
    const QString destination =
        broadcast ? QStringLiteral("255.255.255.255 (broadcast)")
                  : DeviceTable::DisplayText(Text(table, DeviceTable::ColDeviceIp, row));
    return table.ConflictText(row) + QStringLiteral("\n\nSend the new settings and the password to %1 anyway?").arg(destination);
}

void UpdateDeviceRow(UpdateCommand& command, int row)
{
    DeviceTable& table = command.table;
    const bool broadcast = command.forceBroadcast && command.forceBroadcast();
    if (!table.IsDeviceRow(row))
        return;

    const QByteArray mac = Text(table, DeviceTable::ColMac, row);
    const QByteArray ipAddress = Text(table, DeviceTable::ColIpAddress, row);
    const QByteArray netMask = Text(table, DeviceTable::ColNetMask, row);
    const QByteArray gateway = Text(table, DeviceTable::ColGateway, row);
    const QByteArray description = DescriptionBytes(Text(table, DeviceTable::ColDescription, row));
    const QByteArray newPassword = Text(table, DeviceTable::ColNewPassword, row);
    BuiltRequest built = BuildConfigRequest(
        {View(mac), View(ipAddress), View(netMask), View(gateway), View(description), View(newPassword)});
    ConfigRequest& request = built.request;

    if (built.problem == RequestProblem::AddressRejected) {
        ShowMessage(QStringLiteral("IP address Error !!"));
        return;
    }
    if (built.problem == RequestProblem::NewPasswordTooLong) {
        // Sixteen characters and one more are all the request can carry.
        ShowMessage(QStringLiteral("Password Length must less than 16 !!"));
        return;
    }

    // Answers for this device disagreed: another host may be posing as it,
    // and the request carries the device's password. Asked once, before the
    // password; No leaves the row as it was.
    if (table.IsMarked(row) && !AskQuestion(ConflictQuestion(table, row, broadcast)))
        return;

    // A password held for the rest of the command serves a row that needs
    // no second look; a marked row is confirmed on its own.
    const bool useHeld = !command.batchPassword.isEmpty() && !table.IsMarked(row);
    QByteArray password = useHeld ? command.batchPassword : QByteArray();
    if (!useHeld && !ConfirmRow(command, row, password))
        return;
    request.SetPassword(View(password));
    password.fill('\0');

    const std::string host = ConfigDestination(View(Text(table, DeviceTable::ColDeviceIp, row)), broadcast);
    if (host.empty()) {
        ShowMessage(QStringLiteral("IP address Error !!"));
        return;
    }
    SendDatagram(request.Bytes().data(), request.Bytes().size(), QString::fromStdString(host), broadcast);
    if (command.sent)
        command.sent(row, request, host, broadcast);

    if (command.disableUpdateDevice)
        command.disableUpdateDevice();
    table.SetCell(DeviceTable::ColNewPassword, row, QByteArray());
}

void UpdateCurrentRow(UpdateCommand& command)
{
    const int row = command.table.CurrentRow();
    if (command.addressesFree && !command.addressesFree({row}))
        return;
    UpdateDeviceRow(command, row);
}

bool ChooseTickedRows(TCfgDlg& dialog, const DeviceTable& table, std::vector<int>& rows)
{
    for (int row = 1; row <= table.RowCount() - 2; ++row)
        dialog.AddEntry(SelectionEntry(table, row));

    // The list is emptied whatever happens.
    struct EmptyList {
        TCfgDlg& dialog;
        ~EmptyList() { dialog.ClearEntries(); }
    } emptyList{dialog};

    if (dialog.exec() != 1)
        return false;
    rows.clear();
    for (int index = 0; index < dialog.EntryCount(); ++index) {
        if (dialog.IsChecked(index))
            rows.push_back(index + 1);
    }
    return true;
}

void UpdateTickedRows(UpdateCommand& command)
{
    std::vector<int> rows;
    if (!ChooseTickedRows(command.cfgDlg, command.table, rows))
        return;
    if (command.addressesFree && !rows.empty() && !command.addressesFree(rows))
        return;
    BatchPasswordScope batch(command);
    for (const int row : rows)
        UpdateDeviceRow(command, row);
}

void UpdateAllRows(UpdateCommand& command)
{
    std::vector<int> rows;
    for (int row = 1; row <= command.table.RowCount() - 2; ++row)
        rows.push_back(row);
    if (command.addressesFree && !rows.empty() && !command.addressesFree(rows))
        return;
    BatchPasswordScope batch(command);
    // The row count is read afresh before each.
    for (int row = 1; row <= command.table.RowCount() - 2; ++row)
        UpdateDeviceRow(command, row);
}

}  // namespace quillon

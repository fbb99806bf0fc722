/*
 * Follows a DeviceTable and decides what each device row shows besides its cells. Table signals
 * feed TakeRow and DropRow, which keep rowIp_ (each row's parsed DeviceIP) and ipUse_ (how many
 * rows share each one) in step and ask the table to repaint rows whose duplicate state changes.
 * MarkSent and MarkResult record request outcomes by MAC text. The table calls Decoration through
 * the row decorator installed in the constructor, and it builds background, tooltip and accessible
 * text from outcomes, duplicates, the local subnet and the optional conflict source.
 */
#include "table/RowHints.h"

#include <QBrush>

#include "protocol/AddressText.h"
#include "protocol/Subnet.h"
#include "protocol/TerminalText.h"
#include "table/CellForms.h"
#include "table/DeviceTable.h"

namespace quillon {

namespace {

// A DeviceIP or IP Address cell as an address text: up to its first NUL,
// without the reply's leading line feed, without blanks around it.
QByteArray AddressOf(const QByteArray& cell)
{
    QByteArray text = UpToNul(cell);
    if (text.startsWith('\n'))
        text.remove(0, 1);
    return text.trimmed();
}

bool AddressNumberOf(const QByteArray& text, std::uint32_t& value)
{
    std::array<std::int32_t, 4> parts{};
    // An empty text is turned down before parsing, so an empty cell never counts as an address.
    if (text.isEmpty() || !ParseDottedQuad(std::string_view(text.constData(), std::size_t(text.size())), parts))
        return false;
    value = AddressNumber(QuadBytes(parts));
    return true;
}

// Device bytes as readable text, each byte as a terminal would be shown it.
QString Visible(const QByteArray& bytes)
{
    return QString::fromStdString(EscapeForTerminal(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

QString SubnetText(std::uint32_t address, int prefix)
{
    // The address is reduced with PrefixMask(prefix) before printing, so the text names the subnet
    // rather than the adapter's own host address.
    return QString::fromStdString(Ipv4Text(address & PrefixMask(prefix))) + QLatin1Char('/') + QString::number(prefix);
}

// The lines broken between words at about `width` characters, for a
// tooltip that keeps its line breaks.
QString Wrapped(const QString& text, int width)
{
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            // A word longer than `width` still goes on a line of its own and is never split. With
            // width 10, "aaa bbb ccc" gives "aaa bbb" and then "ccc", because 7 + 1 + 3 = 11
            // exceeds 10.
            if (!current.isEmpty() && current.size() + 1 + word.size() > width) {
                out << current;
                current.clear();
            }
            current += current.isEmpty() ? word : QLatin1Char(' ') + word;
        }
        // Each input line is flushed even when empty, so blank lines in the text survive the
        // wrapping.
        out << current;
    }
    return out.join(QLatin1Char('\n'));
}

bool IsOutcomeColumn(int column)
{
    // Every column from NewPassword onward counts as an outcome column and is tinted by the
    // request outcome instead of by the hints.
    return column >= DeviceTable::ColNewPassword;
}

}  // namespace

RowHints::RowHints(DeviceTable* table, QObject* parent) : QObject(parent), table_(table)
{
    connect(table_, &DeviceTable::dataChanged, this, &RowHints::OnDataChanged);
    connect(table_, &DeviceTable::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { OnRowsAboutToBeRemoved(first, last); });
    // The table counts as emptied at two rows or fewer, and only then are outcomes cleared.
    // Outcomes of removed rows are otherwise kept by MAC.
    connect(table_, &DeviceTable::rowsRemoved, this, [this] {
        if (table_->RowCount() <= 2)
            outcomes_.clear();  // emptied: a Refresh starts afresh
    });
    connect(table_, &DeviceTable::modelReset, this, &RowHints::OnModelReset);
    // Reads every row that is already listed before the decorator is installed, so the first
    // Decoration call sees correct counts.
    OnModelReset();
    table_->SetRowDecorator([this](int column, int row, int role) { return Decoration(column, row, role); });
}

RowHints::~RowHints()
{
    // table_ is a QPointer, so if the table is destroyed first this is null and the table is not
    // touched.
    if (table_)
        table_->SetRowDecorator({});
}

// ---- Following the table ----

void RowHints::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // An empty roles list means every role changed, so it is handled like a change to the display
    // role.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) && !roles.contains(Qt::EditRole))
        return;  // a decoration, not a cell
    // Only ranges that include the DeviceIP column can change the duplicate counts.
    if (topLeft.column() > DeviceTable::ColDeviceIp || bottomRight.column() < DeviceTable::ColDeviceIp)
        return;
    for (int row = DeviceTable::TableRow(topLeft); row <= DeviceTable::TableRow(bottomRight); ++row)
        TakeRow(row);
}

void RowHints::OnRowsAboutToBeRemoved(int firstModelRow, int lastModelRow)
{
    // Model rows are one less than table rows here, hence the + 1. Rows are dropped before
    // removal, while their cells and indexes still match.
    for (int row = firstModelRow + 1; row <= lastModelRow + 1; ++row)
        DropRow(row);
}

void RowHints::OnModelReset()
{
    rowIp_.clear();
    ipUse_.clear();
    outcomes_.clear();
    // Row 0 is skipped: only rows from 1 up can hold a device.
    for (int row = 1; row < table_->RowCount(); ++row)
        TakeRow(row);
}

void RowHints::TakeRow(int row)
{
    if (row < 1)
        return;
    const auto index = static_cast<std::size_t>(row);
    if (rowIp_.size() <= index)
        rowIp_.resize(index + 1);
    std::uint32_t address = 0;
    const std::uint64_t ip =
        AddressNumberOf(AddressOf(table_->Cell(DeviceTable::ColDeviceIp, row)), address) ? (1ull << 32) | address : 0;
    // Counts change only when the stored value does, so repeated dataChanged for an unchanged
    // DeviceIP never counts a row twice.
    if (ip != rowIp_[index]) {
        CountIp(rowIp_[index], row, -1);
        rowIp_[index] = ip;
        CountIp(ip, row, +1);
    }
}

void RowHints::DropRow(int row)
{
    const auto index = static_cast<std::size_t>(row);
    if (row < 1 || index >= rowIp_.size())
        return;
    CountIp(rowIp_[index], row, -1);
    // The slot is zeroed, not erased, so the indexes of the other rows in rowIp_ stay as they are.
    rowIp_[index] = 0;
}

void RowHints::CountIp(std::uint64_t ip, int row, int delta)
{
    if (ip == 0)
        return;
    auto it = ipUse_.find(ip);
    // A decrement for an address with no entry is ignored. An increment creates the entry with
    // this row as its first holder.
    if (it == ipUse_.end()) {
        if (delta > 0)
            ipUse_.insert(ip, IpUse{delta, row});
        return;
    }
    const int before = it->count;
    it->count += delta;
    // The entry is erased at zero, so ipUse_ only holds addresses that some row lists.
    if (it->count <= 0) {
        ipUse_.erase(it);
        return;
    }
    // Only the crossings between one and two holders change any row's duplicate hint. Counts above
    // two change the tooltip's count but not the tint.
    if (before == 1 && it->count == 2) {
        // The earlier holder is a duplicate now.
        if (it->firstRow > 0)
            table_->NotifyRowDecorationChanged(it->firstRow);
        else
            table_->NotifyAllDecorationsChanged();
    }
    else if (before == 2 && it->count == 1)
        table_->NotifyAllDecorationsChanged();  // which one is left is not kept
    // Once the recorded first holder leaves, firstRow becomes 0, and a later 1-to-2 crossing then
    // has to repaint every row.
    if (it->firstRow == row && delta < 0)
        it->firstRow = 0;
}

// ---- Outcomes ----

void RowHints::MarkSent(const QByteArray& mac, bool broadcast)
{
    // Replaces any earlier outcome for this MAC, dropping its message.
    outcomes_.insert(mac, Outcome{State::Sent, {}, broadcast});
    RepaintMac(mac);
}

void RowHints::MarkResult(const QByteArray& mac, RequestOutcome outcome, const QByteArray& message)
{
    // operator[] creates an entry when no MarkSent came first, with broadcast false. Otherwise the
    // broadcast flag from MarkSent is kept.
    Outcome& o = outcomes_[mac];
    switch (outcome) {
    case RequestOutcome::Success:
        o.state = State::Success;
        break;
    case RequestOutcome::WrongPassword:
        o.state = State::WrongPassword;
        break;
    case RequestOutcome::Rejected:
    // A rejection and a failed send both show as another message, and the text in `message` tells
    // them apart.
    case RequestOutcome::SendFailed:
        o.state = State::OtherMessage;
        break;
    case RequestOutcome::NoAnswer:
        o.state = State::NoAnswer;
        break;
    }
    o.message = message;
    RepaintMac(mac);
}

void RowHints::RepaintMac(const QByteArray& mac)
{
    const int row = table_->FindRowByMac(mac);
    // A MAC that is no longer listed keeps its outcome but repaints nothing.
    if (row != DeviceTable::NoRow)
        table_->NotifyRowDecorationChanged(row);
}

RowHints::Outcome RowHints::OutcomeOf(int row) const
{
    // An empty hash skips reading the MAC cell. An unknown MAC gives the default Outcome, whose
    // state is None.
    if (outcomes_.isEmpty() || !table_->IsDeviceRow(row))
        return {};
    return outcomes_.value(UpToNul(table_->Cell(DeviceTable::ColMac, row)));
}

// ---- Hints ----

void RowHints::SetLocalSubnet(std::uint32_t address, int prefixLength)
{
    localAddress_ = address;
    localPrefix_ = prefixLength;
    table_->NotifyAllDecorationsChanged();
}

bool RowHints::IsOutsideSubnet(int row) const
{
    // A prefix length outside 0..32 means the subnet is unknown, and then no row counts as
    // outside.
    if (localPrefix_ < 0 || localPrefix_ > 32 || !table_->IsDeviceRow(row))
        return false;
    const auto index = static_cast<std::size_t>(row);
    if (index >= rowIp_.size() || rowIp_[index] == 0)
        return false;
    // The cast drops the marker bit and leaves the 32-bit address.
    return !InSubnet(static_cast<std::uint32_t>(rowIp_[index]), localAddress_, PrefixMask(localPrefix_));
}

int RowHints::DeviceIpCount(int row) const
{
    const auto index = static_cast<std::size_t>(row);
    if (row < 1 || index >= rowIp_.size() || rowIp_[index] == 0)
        return 0;
    // value() on a missing entry gives a default IpUse, so the count is 0.
    return ipUse_.value(rowIp_[index]).count;
}

void RowHints::SetConflictSource(ConflictSource source)
{
    conflicts_ = std::move(source);
    table_->NotifyAllDecorationsChanged();
}

bool RowHints::HasHint(int row) const
{
    // A row gets the hint tint when any one of the three conditions holds.
    return DeviceIpCount(row) > 1 || IsOutsideSubnet(row) || !ConflictOf(row).isEmpty();
}

// ---- Presentation ----

QColor RowHints::HintColour()
{
    return QColor(0xFF, 0xE9, 0x9A);  // yellow
}

QColor RowHints::OutcomeColour(State state)
{
    switch (state) {
    case State::Sent:
        return QColor(0xD6, 0xE6, 0xFF);  // blue
    case State::Success:
        return QColor(0xCC, 0xF0, 0xC8);  // green
    case State::WrongPassword:
    case State::OtherMessage:
        return QColor(0xFF, 0xC8, 0xC8);  // red
    case State::NoAnswer:
        return QColor(0xDA, 0xDA, 0xDA);  // grey
    case State::None:
        break;
    }
    return {};
}

QString RowHints::Explanation(int row) const
{
    return Joined(OwnLines(row), ConflictOf(row));
}

QString RowHints::ConflictOf(int row) const
{
    // Rows that hold no device never reach the conflict source, and with no source set the text is
    // empty.
    return conflicts_ && table_->IsDeviceRow(row) ? conflicts_(row) : QString();
}

QString RowHints::Joined(const QString& own, const QString& conflict)
{
    // When either part is empty, the other is returned as it is, with no stray line break.
    if (own.isEmpty() || conflict.isEmpty())
        return own + conflict;
    return own + QLatin1Char('\n') + conflict;
}

QString RowHints::OwnLines(int row) const
{
    if (!table_->IsDeviceRow(row))
        return {};
    QStringList lines;
    const Outcome outcome = OutcomeOf(row);
    const bool outside = IsOutsideSubnet(row);
    const QString ip = Visible(AddressOf(table_->Cell(DeviceTable::ColDeviceIp, row)));
    switch (outcome.state) {
    case State::None:
        break;
    case State::Sent:
        lines << QStringLiteral("Update sent; waiting for the device's answer.");
        break;
    case State::Success:
        lines << QStringLiteral("Setting OK: the device took the new settings. Refresh to see them.");
        break;
    case State::WrongPassword:
        lines << QStringLiteral("Password Error: the device refused the password; nothing changed.");
        break;
    case State::OtherMessage:
        lines << QStringLiteral("The device answered: %1").arg(Visible(outcome.message));
        break;
    case State::NoAnswer:
        lines << QStringLiteral("No answer from the device.");
        // The broadcast advice is given only when broadcasting was not used, since a broadcast
        // request that still got no answer is not explained by the subnet.
        if (outside && !outcome.broadcast)
            lines << QStringLiteral("Its address %1 lies outside the chosen adapter's subnet, so the update did "
                                    "not reach it: tick Control Packet Force Broadcast and update it again.")
                         .arg(ip);
        break;
    }
    const int count = DeviceIpCount(row);
    if (count > 1)
        lines << QStringLiteral("DeviceIP %1 is listed %2 times: a request to it may reach another device. "
                                "Give each one its own address (with Control Packet Force Broadcast ticked).")
                     .arg(ip)
                     .arg(count);
    // For NoAnswer rows the general subnet line is left out, so the subnet is not named twice.
    if (outside && outcome.state != State::NoAnswer)
        lines << QStringLiteral("DeviceIP %1 lies outside the chosen adapter's subnet (%2): tick Control Packet "
                                "Force Broadcast to update it.")
                     .arg(ip, SubnetText(localAddress_, localPrefix_));
    return lines.join(QLatin1Char('\n'));
}

QVariant RowHints::Decoration(int column, int row, int role) const
{
    if (!table_->IsDeviceRow(row))
        return {};
    switch (role) {
    case Qt::BackgroundRole:
        // In outcome columns only the outcome tints. The hint colour covers the other columns
        // alone.
        if (IsOutcomeColumn(column)) {
            const State state = OutcomeOf(row).state;
            return state == State::None ? QVariant() : QVariant(QBrush(OutcomeColour(state)));
        }
        return HasHint(row) ? QVariant(QBrush(HintColour())) : QVariant();
    case Qt::ToolTipRole: {
        // Rich text by construction, every character escaped: nothing a
        // device sent can become markup.
        // Its own lines broken at about 64 characters; the conflict's as its
        // source laid them out.
        const QString text = Joined(Wrapped(OwnLines(row), 64), ConflictOf(row));
        if (text.isEmpty())
            return {};
        // white-space:pre keeps the line breaks that Wrapped and Joined produced.
        return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
    }
    case Qt::AccessibleDescriptionRole: {
        // The accessible text is the plain, unwrapped explanation.
        const QString text = Explanation(row);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    default:
        return {};
    }
}

QString RowHints::NewIpClash(int row) const
{
    const QByteArray typed = AddressOf(table_->Cell(DeviceTable::ColIpAddress, row));
    // Nothing is reported when nothing is typed, or when the typed text matches this row's own
    // DeviceIP. The comparison is of trimmed texts, not of parsed numbers.
    if (typed.isEmpty() || typed == AddressOf(table_->Cell(DeviceTable::ColDeviceIp, row)))
        return {};
    QStringList users;
    // The loop stops at RowCount() - 2 and so never reads the table's last row.
    for (int other = 1; other <= table_->RowCount() - 2; ++other) {
        if (other == row || !table_->IsDeviceRow(other))
            continue;
        const bool asDeviceIp = AddressOf(table_->Cell(DeviceTable::ColDeviceIp, other)) == typed;
        const bool asNewIp = AddressOf(table_->Cell(DeviceTable::ColIpAddress, other)) == typed;
        if (!asDeviceIp && !asNewIp)
            continue;
        users << QStringLiteral("row %1 (%2) as its %3")
                     .arg(other)
                     .arg(Visible(UpToNul(table_->Cell(DeviceTable::ColMac, other))),
                          asDeviceIp ? QStringLiteral("DeviceIP") : QStringLiteral("new IP Address"));
        // After five matching rows it appends "..." and stops scanning, which keeps the warning
        // short on a large table.
        if (users.size() == 5) {
            users << QStringLiteral("...");
            break;
        }
    }
    if (users.isEmpty())
        return {};
    return QStringLiteral("IP address %1 is already used by %2.").arg(Visible(typed), users.join(QStringLiteral(", ")));
}

QString RowHints::Legend()
{
    return QStringLiteral(
        "Row colours\n"
        "\n"
        "NewPassword to Description, after an update:\n"
        "  blue: sent, waiting for the answer\n"
        "  green: Setting OK\n"
        "  red: Password Error or another message from the device\n"
        "  grey: no answer\n"
        "\n"
        "Row number to DeviceIP, yellow: look before you update. The DeviceIP is\n"
        "listed more than once, lies outside the chosen adapter's subnet, or the\n"
        "device's answers disagree.\n"
        "\n"
        "Point at a row to read why.");
}

}  // namespace quillon

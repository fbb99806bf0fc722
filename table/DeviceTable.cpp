#include "table/DeviceTable.h"

#include <QBrush>
#include <QRandomGenerator>
#include <algorithm>
#include <limits>

#include "platform/Dialogs.h"
#include "protocol/Subnet.h"
#include "protocol/Vendor.h"
#include "table/CellForms.h"

namespace quillon {

const std::array<const char*, DeviceTable::ColumnCount> DeviceTable::HeaderTexts = {
    "", "MAC Address", "Device Name", "Version", "DeviceIP",
    "NewPassword", "IP Address", "NetMask", "Gateway", "Description",
};

const std::array<int, DeviceTable::ColumnCount> DeviceTable::ColumnWidths = {
    16, 96, 80, 80, 80, 72, 72, 72, 72, 116,
};

DeviceTable::DeviceTable(QObject* parent)
    : QAbstractTableModel(parent), rows_(2), answers_(2), hashSeed_(QRandomGenerator::system()->generate64())
{
    widths_.fill(DefaultColumnWidth);
}

// ---- Cells and rows ----

QByteArray DeviceTable::Cell(int column, int row) const
{
    if (column < 0 || column >= ColumnCount || row < 0 || row >= RowCount())
        return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void DeviceTable::SetCell(int column, int row, const QByteArray& text)
{
    if (column < 0 || column >= ColumnCount || row < 0 || row >= RowCount())
        return;
    QByteArray& cell = rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    if (column == ColMac && row > HeaderRow && cell != text) {
        UnindexMac(cell, row);
        IndexMac(text, row);
    }
    cell = text;
    NotifyCellChanged(column, row);
}

void DeviceTable::NotifyCellChanged(int column, int row)
{
    if (row == HeaderRow) {
        emit headerDataChanged(Qt::Horizontal, column, column);
    } else {
        const QModelIndex i = ModelIndex(column, row);
        emit dataChanged(i, i);
    }
}

void DeviceTable::IndexMac(const QByteArray& mac, int row)
{
    if (mac.isEmpty())
        return;
    if (const auto shared = macShared_.find(mac); shared != macShared_.end()) {
        shared->insert(std::lower_bound(shared->begin(), shared->end(), row), row);
        return;
    }
    const auto single = macIndex_.find(mac);
    if (single == macIndex_.end()) {
        macIndex_.insert(mac, row);
        return;
    }
    const int other = *single;
    macIndex_.erase(single);
    macShared_.insert(mac, other < row ? QList<int>{other, row} : QList<int>{row, other});
}

void DeviceTable::UnindexMac(const QByteArray& mac, int row)
{
    if (mac.isEmpty())
        return;
    if (const auto single = macIndex_.find(mac); single != macIndex_.end()) {
        if (*single == row)
            macIndex_.erase(single);
        return;
    }
    const auto shared = macShared_.find(mac);
    if (shared == macShared_.end())
        return;
    shared->removeOne(row);
    if (shared->size() == 1)
        macIndex_.insert(mac, shared->front());
    if (shared->size() <= 1)
        macShared_.erase(shared);
}

void DeviceTable::SetRowCount(int count)
{
    count = std::max(count, 2);
    const int old = RowCount();
    if (count > old) {
        beginInsertRows(QModelIndex(), old - 1, count - 2);
        rows_.resize(static_cast<std::size_t>(count));
        answers_.resize(static_cast<std::size_t>(count));
        endInsertRows();
        return;
    }
    if (count == old)
        return;
    beginRemoveRows(QModelIndex(), count - 1, old - 2);
    for (int row = count; row < old; ++row)
        UnindexMac(rows_[static_cast<std::size_t>(row)][ColMac], row);
    rows_.resize(static_cast<std::size_t>(count));
    answers_.resize(static_cast<std::size_t>(count));
    endRemoveRows();
    if (currentRow_ >= count)
        SelectCell(currentColumn_, count - 1);
}

void DeviceTable::SetupHeader()
{
    for (int column = 0; column < ColumnCount; ++column) {
        SetCell(column, HeaderRow, QByteArray(HeaderTexts[static_cast<std::size_t>(column)]));
        widths_[static_cast<std::size_t>(column)] = ColumnWidths[static_cast<std::size_t>(column)];
        emit columnWidthChanged(column, widths_[static_cast<std::size_t>(column)]);
    }
}

int DeviceTable::ColumnWidth(int column) const
{
    if (column < 0 || column >= ColumnCount)
        return 0;
    return widths_[static_cast<std::size_t>(column)];
}

int DeviceTable::AppendDeviceRow()
{
    const int n = RowCount() - 1;
    SetRowCount(RowCount() + 1);
    SetCell(ColRowNumber, n, RowNumberCell(n));
    return n;
}

void DeviceTable::ClearDeviceTable()
{
    // Row 1 stays and is emptied (the spare row may hold typing); the rows
    // below it go, and rows that come back later start empty.
    answers_[1] = ListedAnswer{};
    for (int column = 0; column < ColumnCount; ++column) {
        if (!Cell(column, 1).isEmpty())
            SetCell(column, 1, QByteArray());
    }
    SetRowCount(2);
    // A new round: devices left out before may be listed now.
    leftOutSeen_ = {};
    leftOutCount_ = 0;
}

int DeviceTable::FindRowByMac(const QByteArray& macText) const
{
    const int lastDeviceRow = RowCount() - 2;
    if (const auto single = macIndex_.constFind(macText); single != macIndex_.constEnd())
        return *single >= 1 && *single <= lastDeviceRow ? *single : NoRow;
    const auto it = macShared_.constFind(macText);
    if (it == macShared_.constEnd())
        return NoRow;
    // Ascending list: the last entry within the device rows wins. Only the
    // spare row can lie above them, so this looks at two entries at most.
    for (auto r = it->crbegin(); r != it->crend(); ++r) {
        if (*r >= 1 && *r <= lastDeviceRow)
            return *r;
    }
    return NoRow;
}

bool DeviceTable::IsDeviceRow(int row) const
{
    return !Cell(ColRowNumber, row).isEmpty();
}

bool DeviceTable::IsSelectableCell(int column, int row, int rowCount)
{
    return column >= FixedColumnCount && column < ColumnCount && row >= 1 && row < rowCount;
}

// ---- Devices left out of a full list ----

bool DeviceTable::CountLeftOut(const MacBytes& mac)
{
    if (!HasVendorPrefix(mac))
        return false;
    constexpr std::size_t Bits = std::size_t{1} << 24;  // the three bytes after the prefix
    if (leftOutSeen_.empty())
        leftOutSeen_.assign(Bits / 64, 0);
    const std::size_t n = (std::size_t{mac[3]} << 16) | (std::size_t{mac[4]} << 8) | mac[5];
    std::uint64_t& word = leftOutSeen_[n / 64];
    const std::uint64_t bit = std::uint64_t{1} << (n % 64);
    if (word & bit)
        return false;
    word |= bit;
    ++leftOutCount_;
    return true;
}

// ---- Where answers came from ----

namespace {

QString AddressText(std::uint32_t address) { return QString::fromStdString(Ipv4Text(address)); }

QString SourceText(std::uint32_t source)
{
    return source == 0 ? QStringLiteral("an unknown address") : AddressText(source);
}

}  // namespace

std::uint64_t DeviceTable::DescriptionHash(const DiscoveryReply& reply) const
{
    // Keyed with a random seed, so a sender cannot make two descriptions
    // meet on purpose.
    return qHashBits(reply.description.data(), reply.description.size(), static_cast<size_t>(hashSeed_));
}

void DeviceTable::SetListedAnswer(int row, const DiscoveryReply& reply, std::uint32_t source)
{
    if (row <= HeaderRow || row >= RowCount())
        return;
    ListedAnswer& answer = answers_[static_cast<std::size_t>(row)];
    answer = ListedAnswer{};
    answer.source = source;
    answer.ipAddress = reply.ipAddress;
    answer.netMask = reply.netMask;
    answer.gateway = reply.gateway;
    answer.descriptionHash = DescriptionHash(reply);
    if (source != 0 && source != AddressNumber(reply.ipAddress))
        MarkRow(row).claimMismatch = true;
}

QStringList DeviceTable::DifferingFields(int row, const DiscoveryReply& reply, std::uint32_t source) const
{
    const ListedAnswer& listed = answers_[static_cast<std::size_t>(row)];
    QStringList fields;
    if (reply.ipAddress != listed.ipAddress)
        fields << QStringLiteral("address");
    if (reply.netMask != listed.netMask)
        fields << QStringLiteral("mask");
    if (reply.gateway != listed.gateway)
        fields << QStringLiteral("gateway");
    if (ReplyTextCell(reply.deviceName) != Cell(ColDeviceName, row))
        fields << QStringLiteral("name");
    if (ReplyTextCell(reply.version) != Cell(ColVersion, row))
        fields << QStringLiteral("version");
    if (DescriptionHash(reply) != listed.descriptionHash)
        fields << QStringLiteral("description");
    if (source != 0 && listed.source != 0 && source != listed.source)
        fields << QStringLiteral("source");
    return fields;
}

bool DeviceTable::NoteLaterAnswer(int row, const DiscoveryReply& reply, std::uint32_t source)
{
    if (!IsDeviceRow(row))
        return false;
    if (DifferingFields(row, reply, source).isEmpty())
        return false;
    Conflict& conflict = MarkRow(row);
    if (conflict.differing == 0) {
        conflict.otherSource = source;
        conflict.other = reply;
    }
    if (conflict.differing < std::numeric_limits<std::uint32_t>::max())
        ++conflict.differing;
    return true;
}

DeviceTable::Conflict& DeviceTable::MarkRow(int row)
{
    std::unique_ptr<Conflict>& conflict = answers_[static_cast<std::size_t>(row)].conflict;
    if (!conflict) {
        conflict = std::make_unique<Conflict>();
        NotifyRowDecorationChanged(row);
    }
    return *conflict;
}

bool DeviceTable::IsMarked(int row) const
{
    return row > HeaderRow && row < RowCount() && answers_[static_cast<std::size_t>(row)].conflict != nullptr;
}

std::uint32_t DeviceTable::ListedSource(int row) const
{
    return row > HeaderRow && row < RowCount() ? answers_[static_cast<std::size_t>(row)].source : 0;
}

QString DeviceTable::ConflictText(int row) const
{
    if (!IsMarked(row))
        return {};
    const ListedAnswer& listed = answers_[static_cast<std::size_t>(row)];
    const Conflict& conflict = *listed.conflict;
    QStringList lines;
    lines << QStringLiteral("Conflicting answers for %1:").arg(QString::fromLatin1(UpToNul(Cell(ColMac, row))));
    QString first = QStringLiteral("Listed: %1 \"%2\" from %3")
                        .arg(AddressText(AddressNumber(listed.ipAddress)), DisplayText(Cell(ColDeviceName, row)),
                             SourceText(listed.source));
    if (conflict.claimMismatch)
        first += QStringLiteral(" (not the address it names)");
    lines << first;
    if (conflict.differing > 0) {
        const DiscoveryReply& other = conflict.other;
        lines << QStringLiteral("Other: %1 \"%2\" from %3 (differs in %4)")
                     .arg(AddressText(AddressNumber(other.ipAddress)), DisplayText(ReplyTextCell(other.deviceName)),
                          SourceText(conflict.otherSource),
                          DifferingFields(row, other, conflict.otherSource).join(QStringLiteral(", ")));
        if (conflict.differing > 1)
            lines << QStringLiteral("%1 answers differed from the listed one; the first is shown.")
                         .arg(conflict.differing);
    }
    return lines.join(QLatin1Char('\n'));
}

const QColor& DeviceTable::MarkColour()
{
    static const QColor colour(255, 176, 32);  // amber
    return colour;
}

// ---- Selection and editing ----

bool DeviceTable::SelectCell(int column, int row)
{
    if (!IsSelectableCell(column, row))
        return false;
    DevListSelectCell(column, row);
    currentColumn_ = column;
    currentRow_ = row;
    emit currentCellChanged(column, row);
    return true;
}

void DeviceTable::DevListSelectCell(int column, int row)
{
    Q_UNUSED(column);
    emit commandsEnabledBySelection();
    editingEnabled_ = IsDeviceRow(row);
}

void DeviceTable::SetEditText(int column, int row, const QByteArray& text)
{
    SetCell(column, row, text);
    DevListSetEditText(column, row, text);
}

void DeviceTable::DevListSetEditText(int column, int row, const QByteArray& text)
{
    Q_UNUSED(row);
    const auto length = text.size();
    switch (column) {
    case ColIpAddress:
    case ColNetMask:
    case ColGateway:
        if (length > AddressLengthLimit)
            ShowMessage(QStringLiteral("IP address Length Error !!"));
        break;
    case ColNewPassword:
        if (length > NewPasswordLengthLimit)
            ShowMessage(QStringLiteral("Password Length must less than 16 !!"));
        break;
    case ColDescription:
        if (length > DescriptionLengthLimit)
            ShowMessage(QStringLiteral("Description Length must less than 32 !!"));
        break;
    default:
        break;
    }
}

// ---- Decoration ----

QVariant DeviceTable::ConflictDecoration(int column, int row, int role) const
{
    if (column != ColRowNumber || !IsMarked(row))
        return {};
    switch (role) {
    case Qt::BackgroundRole:
        return QBrush(MarkColour());
    case Qt::ToolTipRole:
        // Rich text by construction, with every character of the device's
        // texts escaped: nothing in them can become markup.
        return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(ConflictText(row).toHtmlEscaped());
    case Qt::AccessibleDescriptionRole:
        return ConflictText(row);
    default:
        return {};
    }
}

void DeviceTable::SetRowDecorator(RowDecorator decorator)
{
    decorator_ = std::move(decorator);
    NotifyAllDecorationsChanged();
}

void DeviceTable::NotifyRowDecorationChanged(int row)
{
    if (row < 1 || row >= RowCount())
        return;
    emit dataChanged(ModelIndex(0, row), ModelIndex(ColumnCount - 1, row),
                     {Qt::BackgroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

void DeviceTable::NotifyAllDecorationsChanged()
{
    if (RowCount() < 2)
        return;
    emit dataChanged(ModelIndex(0, 1), ModelIndex(ColumnCount - 1, RowCount() - 1),
                     {Qt::BackgroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

// ---- The Qt item model ----

int DeviceTable::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RowCount() - 1;
}

int DeviceTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString DeviceTable::DisplayText(const QByteArray& cell)
{
    QByteArray text = UpToNul(cell);
    if (text.startsWith('\n'))
        text.remove(0, 1);
    for (char& c : text) {
        switch (c) {
        case '\n':
        case '\r':
        case '\v':
        case '\f':
        case '\x85':  // next line (Latin-1)
            c = ' ';
            break;
        default:
            break;
        }
    }
    return QString::fromLatin1(text);
}

QString DeviceTable::EditorText(const QByteArray& cell)
{
    return QString::fromLatin1(UpToNul(cell));
}

QVariant DeviceTable::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const QByteArray cell = Cell(index.column(), TableRow(index));
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(cell);
    case Qt::EditRole:
        return EditorText(cell);
    case CellBytesRole:
        return cell;
    case Qt::BackgroundRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        // The window's decorator says all about a row, answers that disagree
        // included; without one the table shows those itself.
        if (decorator_)
            return decorator_(index.column(), TableRow(index), role);
        return ConflictDecoration(index.column(), TableRow(index), role);
    default:
        return {};
    }
}

bool DeviceTable::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    const int row = TableRow(index);
    if (!IsSelectableCell(index.column(), row))
        return false;
    // Typed characters become single bytes (Latin-1).
    SetEditText(index.column(), row, value.toString().toLatin1());
    return true;
}

QVariant DeviceTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return DisplayText(Cell(section, HeaderRow));
    if (role == CellBytesRole)
        return Cell(section, HeaderRow);
    return {};
}

Qt::ItemFlags DeviceTable::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    const int row = TableRow(index);
    if (!IsSelectableCell(index.column(), row))
        return Qt::NoItemFlags;  // fixed cells: drawn as headings, never current
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editingEnabled_ && index.column() == currentColumn_ && row == currentRow_)
        f |= Qt::ItemIsEditable;
    return f;
}

}  // namespace quillon

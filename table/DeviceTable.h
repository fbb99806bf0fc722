// The device table: the program's only store of device data.
//
// Ten columns of byte-string cells (line feeds and NUL characters are
// ordinary bytes). Row 0 holds the column headers, rows 1 to RowCount()-2
// one listed device each, and the last row is the always-empty spare row.
// Columns 0 to 4 and row 0 are fixed: never current, never edited.
//
// The class offers two faces:
//  - the table's own operations, in table rows (row 0 = headers), used by
//    discovery, the update commands and the tests;
//  - a Qt item model for the grid widget. Its rows are table rows 1 and
//    below (model row r = table row r + 1) and its horizontal header data is
//    table row 0, so the header row stays in view when the grid scrolls.
//
// Bounds: at most MaxDevices devices are listed; devices that answer while
// the list is full are counted once each (a bit per possible MAC of the
// vendor prefix, 2 MiB, taken only then), not listed. Per device row the
// table keeps where its listed answer came from and, when answers disagree,
// the first differing answer and a count: nothing a sender can grow further.
//
// Threading: the table belongs to the user-interface thread. Every reading
// and every change, including the handling of received datagrams, runs on
// that thread; the listener hands datagrams over to it. That is what keeps
// the handling of one datagram from interleaving with any other access.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/Wire.h"

namespace quillon {

class DeviceTable : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        ColRowNumber = 0,
        ColMac = 1,
        ColDeviceName = 2,
        ColVersion = 3,
        ColDeviceIp = 4,
        ColNewPassword = 5,
        ColIpAddress = 6,
        ColNetMask = 7,
        ColGateway = 8,
        ColDescription = 9,
    };
    static constexpr int ColumnCount = 10;
    static constexpr int FixedColumnCount = 5;  // columns 0 to 4
    static constexpr int HeaderRow = 0;
    static constexpr int DefaultColumnWidth = 64;
    static constexpr int RowHeight = 18;
    static constexpr int NoRow = -1;
    // The most devices listed at once.
    static constexpr int MaxDevices = 65536;

    // Edit-text limits in bytes (a text of exactly the limit passes).
    static constexpr int AddressLengthLimit = 16;
    static constexpr int NewPasswordLengthLimit = 17;
    static constexpr int DescriptionLengthLimit = 33;

    // The model's raw cell bytes, for views that need them.
    static constexpr int CellBytesRole = Qt::UserRole + 1;

    static const std::array<const char*, ColumnCount> HeaderTexts;
    static const std::array<int, ColumnCount> ColumnWidths;

    explicit DeviceTable(QObject* parent = nullptr);

    // ---- The table's operations (table rows) ----

    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Growing appends empty rows; shrinking drops rows from the end and,
    // when the current row is gone, moves the current cell to the new last
    // row in the same column, raising the selection event. Never below 2.
    void SetRowCount(int count);

    // Empty for a cell outside the table.
    QByteArray Cell(int column, int row) const;
    // Replaces the whole text. Ignored outside the table.
    void SetCell(int column, int row, const QByteArray& text);

    // Writes the header texts into row 0 and sets the column widths.
    void SetupHeader();
    int ColumnWidth(int column) const;

    // Turns the spare row into device row n (n = RowCount()-1), adds a new
    // spare row and writes n into column 0. Returns n.
    int AppendDeviceRow();
    // Empties rows 1 and below and shrinks the table to RowCount() 2.
    void ClearDeviceTable();
    // The last device row whose column 1 equals the MAC text exactly, or
    // NoRow. Constant time: an index by MAC text follows every write.
    int FindRowByMac(const QByteArray& macText) const;

    // A device row is one whose column 0 is not empty.
    bool IsDeviceRow(int row) const;
    // Rows 1 to RowCount()-2.
    int DeviceRowCount() const { return RowCount() - 2; }
    bool IsFull() const { return DeviceRowCount() >= MaxDevices; }

    // ---- Devices left out of a full list (until the table is emptied) ----

    // Counts a device of the vendor prefix that answered while the list was
    // full. True when it had not been counted before.
    bool CountLeftOut(const MacBytes& mac);
    int LeftOutCount() const { return leftOutCount_; }

    // ---- Where answers came from; answers that disagree ----
    //
    // Source addresses are IPv4 in host byte order, 0 when unknown; an
    // unknown source is never taken as a difference.

    // The reply that listed `row` came from `source`. The row is marked when
    // that is not the address the reply names.
    void SetListedAnswer(int row, const DiscoveryReply& reply, std::uint32_t source);
    // A later reply for the device of `row`: the row is marked when it
    // differs from the listed reply in any field or came from another source
    // address. The listed values stay. Returns whether it differed.
    bool NoteLaterAnswer(int row, const DiscoveryReply& reply, std::uint32_t source);
    bool IsMarked(int row) const;
    std::uint32_t ListedSource(int row) const;
    // Why the row is marked, as plain text of a few lines naming the
    // answers; empty when it is not marked. Device texts as the grid shows them.
    QString ConflictText(int row) const;
    // The tint of a marked row's number cell.
    static const QColor& MarkColour();
    static bool IsSelectableCell(int column, int row, int rowCount);
    bool IsSelectableCell(int column, int row) const { return IsSelectableCell(column, row, RowCount()); }

    int CurrentColumn() const { return currentColumn_; }
    int CurrentRow() const { return currentRow_; }
    bool EditingEnabled() const { return editingEnabled_; }
    // Whether the in-place editor may open now: only on the current cell,
    // only while the editing switch is on.
    bool CanEditCurrentCell() const { return editingEnabled_ && IsSelectableCell(currentColumn_, currentRow_); }

    // The user is about to make (column, row) current: raises the selection
    // event, then moves the current cell. A fixed or missing cell selects
    // nothing and returns false.
    bool SelectCell(int column, int row);
    // Editing changed the text of (column, row): stores it, then raises the
    // edit event.
    void SetEditText(int column, int row, const QByteArray& text);

    // The selection event: enables Update Device and Connect to Device
    // (signal commandsEnabledBySelection) and sets the editing switch from
    // column 0 of the target row. Never refuses.
    void DevListSelectCell(int column, int row);
    // The edit event: warns, through the message box, about a text over its
    // column's limit. Never refuses, shortens or restores the text.
    void DevListSetEditText(int column, int row, const QByteArray& text);

    // ---- Decoration from outside the table ----

    // A cell's tint and tooltip, supplied by the window (outcomes and
    // hints): data() asks it for Qt::BackgroundRole, Qt::ToolTipRole and
    // Qt::AccessibleDescriptionRole; an invalid QVariant means none.
    using RowDecorator = std::function<QVariant(int column, int row, int role)>;
    void SetRowDecorator(RowDecorator decorator);
    // The decoration of a row, or of every row, changed: drawn again.
    void NotifyRowDecorationChanged(int row);
    void NotifyAllDecorationsChanged();

    // ---- The Qt item model (model row = table row - 1) ----

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static int TableRow(const QModelIndex& index) { return index.row() + 1; }
    QModelIndex ModelIndex(int column, int row) const { return index(row - 1, column); }

    // How a cell's bytes are shown on one line: the leading line feed is
    // dropped, the text ends at its first NUL, further line breaks (line
    // feed, carriage return, vertical tab, form feed, next line 0x85) show
    // as blanks, and bytes from 0x80 up are Latin-1.
    static QString DisplayText(const QByteArray& cell);
    // The editor's text: the cell up to its first NUL, as Latin-1.
    static QString EditorText(const QByteArray& cell);

signals:
    // Raised by the selection event: Update Device and Connect to Device
    // become enabled.
    void commandsEnabledBySelection();
    // The current cell moved (after the selection event).
    void currentCellChanged(int column, int row);
    void columnWidthChanged(int column, int width);

private:
    using Row = std::array<QByteArray, ColumnCount>;

    // The first later answer that differed from the listed one, and a count.
    struct Conflict {
        bool claimMismatch = false;     // the listed answer came from another address than it names
        std::uint32_t differing = 0;    // later answers that differed (stops at its maximum)
        std::uint32_t otherSource = 0;  // the first of them
        DiscoveryReply other{};
    };
    // What the table keeps of a device row's listed answer. Name and version
    // stand in their fixed cells; the editable columns start as copies of
    // mask, gateway and description, so those are kept here (the
    // description as a keyed hash).
    struct ListedAnswer {
        std::uint32_t source = 0;
        Ipv4Bytes ipAddress{};
        Ipv4Bytes netMask{};
        Ipv4Bytes gateway{};
        std::uint64_t descriptionHash = 0;
        std::unique_ptr<Conflict> conflict;
    };

    Conflict& MarkRow(int row);
    // Without a decorator: a marked row's number cell is tinted and tells
    // why in its tooltip.
    QVariant ConflictDecoration(int column, int row, int role) const;
    QStringList DifferingFields(int row, const DiscoveryReply& reply, std::uint32_t source) const;
    std::uint64_t DescriptionHash(const DiscoveryReply& reply) const;

    void IndexMac(const QByteArray& mac, int row);
    void UnindexMac(const QByteArray& mac, int row);
    void NotifyCellChanged(int column, int row);

    std::vector<Row> rows_;
    std::array<int, ColumnCount> widths_{};
    // MAC text -> the one row whose column 1 holds it. A MAC held by
    // several rows (rare: the spare row may repeat a listed one) moves to
    // macShared_, its rows ascending, and back when one row is left. A
    // row number instead of a list for the common case keeps the index at
    // one small node per device, without an allocation of its own.
    QHash<QByteArray, int> macIndex_;
    QHash<QByteArray, QList<int>> macShared_;
    // One per row of rows_.
    std::vector<ListedAnswer> answers_;
    std::uint64_t hashSeed_;
    // One bit per MAC 02-4B-7E-xx-yy-zz, allocated when the list first fills.
    std::vector<std::uint64_t> leftOutSeen_;
    int leftOutCount_ = 0;
    RowDecorator decorator_;
    int currentColumn_ = ColNewPassword;
    int currentRow_ = 1;
    bool editingEnabled_ = false;
};

}  // namespace quillon

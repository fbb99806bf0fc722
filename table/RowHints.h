// What the grid tells about each device row besides its cells: the outcome
// of the last update sent to it, and hints about the device.
//
// Outcomes (the columns NewPassword to Description, the ones a request
// carries, are tinted):
//   sent           the request left; no answer yet
//   "Setting OK"   the device took it
//   "Password Error"
//   another message, as the device sent it
//   no answer      none within the timeout. When the device's address lies
//                  outside the chosen adapter's subnet and the request was not
//                  broadcast, the tooltip says to tick Control Packet Force
//                  Broadcast.
// Hints (the columns of the device as it answered, row number to DeviceIP,
// are tinted):
//   - its DeviceIP is listed more than once;
//   - its DeviceIP lies outside the chosen adapter's subnet;
//   - its answers disagree (from a conflict source, when one is set).
// Every cell of a decorated row carries a tooltip that says all of it.
//
// Outcomes are kept by MAC and forgotten when the table is emptied
// (Refresh). Duplicate addresses are counted in a hash of DeviceIP to count,
// kept up to date from the table's changes: constant time and about 40
// bytes per listed device.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <vector>

#include "operations/OutcomeTracker.h"

namespace quillon {

class DeviceTable;

class RowHints : public QObject {
    Q_OBJECT

public:
    enum class State { None, Sent, Success, WrongPassword, OtherMessage, NoAnswer };
    struct Outcome {
        State state = State::None;
        QByteArray message;  // the device's message, up to its first zero byte
        bool broadcast = false;  // the request was broadcast
    };

    // Decorates `table` (installs itself as its row decorator).
    explicit RowHints(DeviceTable* table, QObject* parent = nullptr);
    ~RowHints() override;

    // ---- Outcomes, by the table's MAC text ----
    void MarkSent(const QByteArray& mac, bool broadcast);
    void MarkResult(const QByteArray& mac, RequestOutcome outcome, const QByteArray& message);
    Outcome OutcomeOf(int row) const;

    // ---- Hints ----
    // The chosen adapter's address and prefix length (host byte order);
    // a prefix length outside 0..32 means unknown: no row is outside.
    void SetLocalSubnet(std::uint32_t address, int prefixLength);
    bool IsOutsideSubnet(int row) const;
    // How many device rows list this row's DeviceIP (0 for a row without one).
    int DeviceIpCount(int row) const;
    // Why a row's answers disagree, as plain text; empty when they do not.
    using ConflictSource = std::function<QString(int row)>;
    void SetConflictSource(ConflictSource source);

    // ---- What the grid shows ----
    QVariant Decoration(int column, int row, int role) const;
    // Everything said about the row, as plain text lines; empty when nothing.
    QString Explanation(int row) const;
    // The warning for a new IP typed into `row`'s IP Address cell when
    // another row uses that address as its DeviceIP or IP Address; empty
    // when none does or when it is the row's own DeviceIP.
    QString NewIpClash(int row) const;

    // The legend Help shows.
    static QString Legend();
    static QColor HintColour();
    static QColor OutcomeColour(State state);

private:
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void OnRowsAboutToBeRemoved(int firstModelRow, int lastModelRow);
    void OnModelReset();
    void TakeRow(int row);  // reads the row's DeviceIP afresh
    void DropRow(int row);  // forgets it
    void CountIp(std::uint64_t ip, int row, int delta);
    void RepaintMac(const QByteArray& mac);
    bool HasHint(int row) const;
    QString OwnLines(int row) const;    // outcome and hints, one line each
    QString ConflictOf(int row) const;  // from the conflict source
    static QString Joined(const QString& own, const QString& conflict);

    QPointer<DeviceTable> table_;
    // Per table row: its DeviceIP as last seen, 2^32 + the address; 0 for
    // none (or one that is not an address).
    std::vector<std::uint64_t> rowIp_;
    struct IpUse {
        int count = 0;
        int firstRow = 0;  // a row that lists it, to redraw when a second one comes
    };
    QHash<std::uint64_t, IpUse> ipUse_;
    QHash<QByteArray, Outcome> outcomes_;
    std::uint32_t localAddress_ = 0;
    int localPrefix_ = -1;
    ConflictSource conflicts_;
};

}  // namespace quillon

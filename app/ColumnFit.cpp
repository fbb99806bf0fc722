#include "app/ColumnFit.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>
#include <cmath>

#include "app/DeviceGrid.h"

namespace quillon {

namespace {

QChar Widest(const QFontMetricsF& metrics, QLatin1StringView digits)
{
    QChar widest = QLatin1Char(digits.front());
    qreal width = -1;
    for (const char c : digits) {
        const qreal w = metrics.horizontalAdvance(QLatin1Char(c));
        if (w > width) {
            width = w;
            widest = QLatin1Char(c);
        }
    }
    return widest;
}

int Pixels(const QFontMetricsF& metrics, const QString& text)
{
    return int(std::ceil(metrics.horizontalAdvance(text)));
}

// Pixels a cell or a header section needs besides its text: the style's
// margins, measured on a wide rectangle.
constexpr int ProbeWidth = 1000;

int HeaderOverhead(const QHeaderView& header)
{
    QStyleOptionHeader option;
    option.initFrom(&header);
    option.rect = QRect(0, 0, ProbeWidth, header.height());
    option.text = QStringLiteral("M");
    const QRect label = header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
    return ProbeWidth - label.width();
}

int CellOverhead(const QTableView& grid, int column)
{
    // The grid line takes one pixel of each section.
    const int gridLine = grid.showGrid() ? 1 : 0;
    if (column < DeviceTable::FixedColumnCount)
        return gridLine + 2 * DeviceGridDelegate::FixedCellMargin;
    // The style's text rectangle of a cell whose text is wider than the
    // cell (for a shorter text it is only as wide as the text needs).
    QStyleOptionViewItem option;
    option.initFrom(grid.viewport());
    option.rect = QRect(0, 0, ProbeWidth, DeviceTable::RowHeight);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = QString(ProbeWidth, QLatin1Char('M'));
    option.font = grid.font();
    option.fontMetrics = grid.fontMetrics();
    const QRect text = grid.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, &grid);
    // The style draws the text that far inside its rectangle, on each side.
    const int textMargin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    return gridLine + ProbeWidth - text.width() + 2 * textMargin;
}

}  // namespace

QString WidestMac(const QFontMetricsF& metrics)
{
    const QString hex(Widest(metrics, QLatin1StringView("0123456789ABCDEF")));
    return QStringLiteral("02-4B-7E-") + hex + hex + QLatin1Char('-') + hex + hex + QLatin1Char('-') + hex + hex;
}

QString WidestAddress(const QFontMetricsF& metrics)
{
    const QString part(3, Widest(metrics, QLatin1StringView("0123456789")));
    return part + QLatin1Char('.') + part + QLatin1Char('.') + part + QLatin1Char('.') + part;
}

QString WidestRowNumber(const QFontMetricsF& metrics)
{
    return QString(2, Widest(metrics, QLatin1StringView("0123456789")));
}

QStringList ExpectedColumnTexts(int column, const QFontMetricsF& metrics, const QString& header)
{
    QStringList texts{header};
    switch (column) {
    case DeviceTable::ColRowNumber:
        texts << WidestRowNumber(metrics);
        break;
    case DeviceTable::ColMac:
        texts << WidestMac(metrics);
        break;
    case DeviceTable::ColDeviceIp:
    case DeviceTable::ColIpAddress:
    case DeviceTable::ColNetMask:
    case DeviceTable::ColGateway:
        texts << WidestAddress(metrics);
        break;
    default:
        break;  // names, versions, passwords and descriptions may be longer than any column
    }
    return texts;
}

ColumnWidthList FittedColumnWidths(const QTableView& grid, const ColumnWidthList& designed)
{
    ColumnWidthList widths = designed;
    const QHeaderView& header = *grid.horizontalHeader();
    // Measured for the grid's own paint device: its font at its screen's
    // resolution.
    const QFontMetricsF cellMetrics(grid.font(), grid.viewport());
    const QFontMetricsF headerMetrics(header.font(), &header);
    const int headerOverhead = HeaderOverhead(header);
    for (int column = 0; column < DeviceTable::ColumnCount; ++column) {
        const QString headerText =
            grid.model() != nullptr ? grid.model()->headerData(column, Qt::Horizontal).toString() : QString();
        int needed = headerText.isEmpty() ? 0 : Pixels(headerMetrics, headerText) + headerOverhead;
        const QStringList texts = ExpectedColumnTexts(column, cellMetrics, headerText);
        const int cellOverhead = CellOverhead(grid, column);
        for (qsizetype i = 1; i < texts.size(); ++i)
            needed = std::max(needed, Pixels(cellMetrics, texts[i]) + cellOverhead);
        widths[static_cast<std::size_t>(column)] = std::max(designed[static_cast<std::size_t>(column)], needed);
    }
    return widths;
}

int CaptionShortfall(const QWidget& control)
{
    const QFontMetricsF metrics(control.font(), &control);
    const auto textWidth = [&](QString text) {
        text.remove(QLatin1Char('&'));  // a mnemonic mark takes no room
        return Pixels(metrics, text);
    };
    int needs = 0;
    int has = 0;
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        has = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        needs = textWidth(button->text());
        if (!button->icon().isNull())
            needs += button->iconSize().width() + 4;  // the style's gap between picture and text
    } else if (const auto* box = qobject_cast<const QCheckBox*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        has = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
        needs = textWidth(box->text());
    } else if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        has = label->contentsRect().width();
        needs = textWidth(label->text());
    }
    return std::max(0, needs - has);
}

QRect OpeningGeometry(const QRect& designed, const QSize& wanted, const QRect& available)
{
    QRect geometry(designed.topLeft(), wanted.expandedTo(designed.size()));
    if (available.isEmpty())
        return geometry;
    // Within the screen where it can be: no wider or taller than the free
    // area (but never below the designed size), then moved left or up as
    // far as that keeps it in.
    geometry.setSize(geometry.size().boundedTo(available.size()).expandedTo(designed.size()));
    if (geometry.right() > available.right())
        geometry.moveRight(available.right());
    if (geometry.bottom() > available.bottom())
        geometry.moveBottom(available.bottom());
    if (geometry.left() < available.left())
        geometry.moveLeft(available.left());
    if (geometry.top() < available.top())
        geometry.moveTop(available.top());
    return geometry;
}

}  // namespace quillon

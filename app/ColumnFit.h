// Column widths that fit the grid's texts in the font and on the screen in
// use. Each column is at least its table width (the designed one) and wide
// enough for its header text and its widest expected cell: a MAC of the
// maker's prefix (17 characters), a dotted address (15 characters), a row
// number of two digits. A font narrow enough for the designed widths gets
// exactly the designed widths.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <array>

#include "table/DeviceTable.h"

class QFontMetricsF;
class QTableView;
class QWidget;

namespace quillon {

using ColumnWidthList = std::array<int, DeviceTable::ColumnCount>;

// The widest texts of their kind in a font: the maker's MAC prefix followed
// by the widest hexadecimal digit, a dotted address of the widest decimal
// digit, a row number of the widest decimal digit.
QString WidestMac(const QFontMetricsF& metrics);
QString WidestAddress(const QFontMetricsF& metrics);
QString WidestRowNumber(const QFontMetricsF& metrics);

// The texts a column is expected to show whole, its header first.
QStringList ExpectedColumnTexts(int column, const QFontMetricsF& metrics, const QString& header);

// Each column's narrowest width that shows its expected texts whole in
// `grid` (its font, its style's margins, its horizontal header), and never
// less than `designed`.
ColumnWidthList FittedColumnWidths(const QTableView& grid, const ColumnWidthList& designed);

// The pixels a button's, check box's or label's caption lacks in the
// control's present width, in its font (0 when it fits).
int CaptionShortfall(const QWidget& control);

// Where a window opens: at `designed` (its place and size), widened to
// `wanted`, and kept within `available` (the screen's free area) as far as
// it can be; never smaller than the designed size.
QRect OpeningGeometry(const QRect& designed, const QSize& wanted, const QRect& available);

}  // namespace quillon

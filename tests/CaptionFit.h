// Whether the texts of a window's controls fit them, by the fonts' metrics:
// button and check-box captions within the style's contents rectangle,
// labels within their contents rectangle (width and height), header texts
// within the style's label rectangle of their sections; and whether the
// device grid's cells show their texts whole.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <cmath>

#include "app/DeviceGrid.h"
#include "table/DeviceTable.h"

namespace quillon::test {

// The text's width in whole pixels, rounded up: a text of 70.1 pixels
// does not fit 70.
inline int TextWidth(const QWidget* widget, QString text)
{
    text.remove(QLatin1Char('&'));  // a mnemonic mark takes no room
    return int(std::ceil(QFontMetricsF(widget->font()).horizontalAdvance(text)));
}

// "name: text needs N, has M" for every text of `root` and its descendants
// that does not fit; empty when all fit. Hidden controls count too.
inline QStringList CutTexts(QWidget* root)
{
    QStringList cut;
    auto report = [&cut](const QWidget* widget, const QString& text, int needs, int has) {
        if (needs > has)
            cut << QStringLiteral("%1: \"%2\" needs %3, has %4").arg(widget->objectName(), text).arg(needs).arg(has);
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            int needs = TextWidth(button, button->text());
            if (!button->icon().isNull())
                needs += button->iconSize().width() + 4;  // the style's gap between picture and text
            report(button, button->text(), needs, contents.width());
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            report(box, box->text(), TextWidth(box, box->text()), contents.width());
        } else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            const QRect contents = label->contentsRect();
            report(label, label->text(), TextWidth(label, label->text()), contents.width());
            report(label, label->text() + QStringLiteral(" (height)"), label->fontMetrics().height(),
                   contents.height());
        } else if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->orientation() == Qt::Horizontal) {
            for (int section = 0; section < header->count(); ++section) {
                const QString text = header->model()->headerData(section, Qt::Horizontal).toString();
                if (text.isEmpty())
                    continue;
                QStyleOptionHeader option;
                option.initFrom(header);
                option.rect = QRect(0, 0, header->sectionSize(section), header->height());
                option.section = section;
                option.text = text;
                const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
                report(header, text, TextWidth(header, text), label.width());
            }
        }
    }
    return cut;
}

// "column N row R: text needs N, has M" for every device cell of `grid` in
// `columns` whose text is wider than the room it is drawn in: for the fixed
// columns (drawn as headings) the cell less the delegate's margins, for the
// others the style's text rectangle of the cell less its text margins. Rows out of view count too.
inline QStringList CutCells(DeviceGrid* grid, const QList<int>& columns)
{
    QStringList cut;
    DeviceTable* table = grid->Table();
    const QFontMetricsF metrics(grid->font(), grid->viewport());
    for (int row = 1; row < table->RowCount() - 1; ++row) {
        for (int column : columns) {
            const QModelIndex index = table->ModelIndex(column, row);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            const QRect cell = grid->visualRect(index);
            int has = 0;
            if (column < DeviceTable::FixedColumnCount) {
                has = cell.width() - 2 * DeviceGridDelegate::FixedCellMargin;
            } else {
                QStyleOptionViewItem option;
                option.initFrom(grid->viewport());
                option.rect = cell;
                option.features = QStyleOptionViewItem::HasDisplay;
                option.text = QString(cell.width() + 1, QLatin1Char('M'));  // wider than the cell: its whole text rectangle
                option.font = grid->font();
                option.fontMetrics = grid->fontMetrics();
                // The style draws the text inside its rectangle by the focus
                // frame's margin and one pixel, on each side.
                const int textMargin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
                has = grid->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, grid).width() - 2 * textMargin;
            }
            const int needs = int(std::ceil(metrics.horizontalAdvance(text)));
            if (needs > has)
                cut << QStringLiteral("column %1 row %2: \"%3\" needs %4, has %5").arg(column).arg(row).arg(text).arg(needs).arg(has);
        }
    }
    return cut;
}

}  // namespace quillon::test

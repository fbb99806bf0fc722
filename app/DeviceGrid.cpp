#include "app/DeviceGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionHeader>
#include <algorithm>
#include <limits>

#include "app/ColumnFit.h"
#include "table/DeviceTable.h"

namespace quillon {

// ---- Delegate ----

QWidget* DeviceGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setObjectName(QStringLiteral("DevListEditor"));
    // No length limit: over-long texts are warned about, never cut (a line
    // edit would stop at 32767 characters).
    editor->setMaxLength(std::numeric_limits<int>::max());
    // Every change of the text is stored at once.
    auto* self = const_cast<DeviceGridDelegate*>(this);
    connect(editor, &QLineEdit::textEdited, self, [self, editor] { emit self->commitData(editor); });
    return editor;
}

void DeviceGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* lineEdit = qobject_cast<QLineEdit*>(editor);
    if (lineEdit == nullptr)
        return;
    const QString text = index.data(Qt::EditRole).toString();
    // The model echoes every stored change back; leave the editor (and its
    // cursor) alone when it already shows that text.
    if (lineEdit->text() != text)
        lineEdit->setText(text);
}

void DeviceGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor))
        model->setData(index, lineEdit->text(), Qt::EditRole);
}

void DeviceGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() >= DeviceTable::FixedColumnCount) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Fixed columns are drawn as headings.
    painter->save();
    // Fixed cells are never enabled items, but they read like headings, not
    // like greyed-out text.
    // A row with a hint (a shared or foreign address, answers that
    // disagree) tints them.
    const QVariant background = index.data(Qt::BackgroundRole);
    painter->fillRect(option.rect, background.canConvert<QBrush>() ? background.value<QBrush>()
                                                                   : option.palette.brush(QPalette::Normal, QPalette::Button));
    painter->setPen(option.palette.color(QPalette::Normal, QPalette::ButtonText));
    painter->drawText(option.rect.adjusted(FixedCellMargin, 0, -FixedCellMargin, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

bool DeviceGridDelegate::eventFilter(QObject* object, QEvent* event)
{
    // A length warning takes the focus into its message box while the user
    // types: editing goes on underneath it.
    if (event->type() == QEvent::FocusOut) {
        auto* editor = qobject_cast<QWidget*>(object);
        QWidget* modal = QApplication::activeModalWidget();
        if (editor != nullptr && modal != nullptr && modal != editor->window())
            return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---- Grid ----

namespace {

// The header row's texts start 1 pixel from the section's left edge and may
// run up to its right edge, as in the grid's fixed cells, rather than
// within the style's margins on both sides, which would cut "NewPassword"
// in its 72-pixel column.
//
// The base style draws a section's label in its own label rectangle (it
// asks itself, not this proxy), so the section is drawn here: the base
// style's ground, then the label in this rectangle. (The grid never sorts:
// no arrows.)
class HeaderStyle : public QProxyStyle {
public:
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        if (element == SE_HeaderLabel)
            return option->rect.adjusted(1, 0, 0, 0);
        return QProxyStyle::subElementRect(element, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (element != CE_Header || header == nullptr) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setClipRect(option->rect, Qt::IntersectClip);
        baseStyle()->drawControl(CE_HeaderSection, header, painter, widget);
        QStyleOptionHeader label = *header;
        label.rect = subElementRect(SE_HeaderLabel, header, widget);
        if (label.rect.isValid())
            baseStyle()->drawControl(CE_HeaderLabel, &label, painter, widget);
        painter->restore();
    }
};

}  // namespace

DeviceGrid::DeviceGrid(DeviceTable* table, QWidget* parent) : QTableView(parent), table_(table)
{
    setModel(table);
    setItemDelegate(new DeviceGridDelegate(this));

    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(DeviceTable::RowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* header = horizontalHeader();
    header->setObjectName(QStringLiteral("DevListHeader"));
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(DeviceTable::RowHeight + 1);
    auto* headerStyle = new HeaderStyle;
    headerStyle->setParent(header);
    header->setStyle(headerStyle);
    ApplyColumnWidths();
    connect(table, &DeviceTable::columnWidthChanged, this, [this] { ApplyColumnWidths(); });

    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setTabKeyNavigation(false);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);

    connect(table, &DeviceTable::currentCellChanged, this, &DeviceGrid::FollowCurrentCell);
    FollowCurrentCell(table->CurrentColumn(), table->CurrentRow());
}

void DeviceGrid::SetDesignedWidth(int width)
{
    designedWidth_ = width;
    ApplyColumnWidths();
}

void DeviceGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    ApplyColumnWidths();
}

bool DeviceGrid::HasHeader() const
{
    for (int column = 0; column < DeviceTable::ColumnCount; ++column) {
        if (!table_->Cell(column, DeviceTable::HeaderRow).isEmpty())
            return true;
    }
    return false;
}

int DeviceGrid::FittedExtraWidth() const
{
    ColumnWidthList designed{};
    for (int column = 0; column < DeviceTable::ColumnCount; ++column)
        designed[static_cast<std::size_t>(column)] = table_->ColumnWidth(column);
    const ColumnWidthList fitted = HasHeader() ? FittedColumnWidths(*this, designed) : designed;
    int extra = 0;
    for (std::size_t column = 0; column < fitted.size(); ++column)
        extra += fitted[column] - designed[column];
    return extra;
}

void DeviceGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        ApplyColumnWidths();
}

void DeviceGrid::ApplyColumnWidths()
{
    ColumnWidthList designed{};
    int total = 0;
    for (int column = 0; column < DeviceTable::ColumnCount; ++column) {
        designed[static_cast<std::size_t>(column)] = table_->ColumnWidth(column);
        total += designed[static_cast<std::size_t>(column)];
    }
    // A table without its header row (the window's start failed) keeps its
    // plain widths.
    const ColumnWidthList fitted = HasHeader() ? FittedColumnWidths(*this, designed) : designed;
    int fittedExtra = 0;
    for (std::size_t column = 0; column < fitted.size(); ++column)
        fittedExtra += fitted[column] - designed[column];
    const int extra = designedWidth_ > 0 ? std::max(0, width() - designedWidth_ - fittedExtra) : 0;
    // Shares by running sums, so that they add up to the extra exactly.
    int base = 0;
    int given = 0;
    for (int column = 0; column < DeviceTable::ColumnCount; ++column) {
        base += designed[static_cast<std::size_t>(column)];
        const int share = total > 0 ? static_cast<int>(static_cast<long long>(extra) * base / total) - given : 0;
        given += share;
        setColumnWidth(column, fitted[static_cast<std::size_t>(column)] + share);
    }
}

QWidget* DeviceGrid::Editor() const
{
    return state() == EditingState ? indexWidget(currentIndex()) : nullptr;
}

void DeviceGrid::FollowCurrentCell(int column, int row)
{
    const QModelIndex index = table_->ModelIndex(column, row);
    if (index.isValid() && selectionModel() != nullptr)
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void DeviceGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    const int column = index.column();
    const int row = DeviceTable::TableRow(index);
    if (!table_->IsSelectableCell(column, row))
        return;  // a fixed cell selects nothing
    if (column == table_->CurrentColumn() && row == table_->CurrentRow() && table_->EditingEnabled()) {
        edit(index, AllEditTriggers, event);
        return;
    }
    table_->SelectCell(column, row);
}

void DeviceGrid::mouseMoveEvent(QMouseEvent*)
{
    // Dragging does not move the current cell.
}

void DeviceGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void DeviceGrid::keyPressEvent(QKeyEvent* event)
{
    if (state() != EditingState && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (table_->CanEditCurrentCell())
            edit(currentIndex(), EditKeyPressed, event);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void DeviceGrid::keyboardSearch(const QString&)
{
    // Typing edits the current cell or does nothing; it never jumps.
}

QModelIndex DeviceGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = table_->ModelIndex(table_->CurrentColumn(), table_->CurrentRow());
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (!target.isValid() || target == current)
        return current;
    if (!table_->SelectCell(target.column(), DeviceTable::TableRow(target)))
        return current;
    return table_->ModelIndex(table_->CurrentColumn(), table_->CurrentRow());
}

bool DeviceGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool wasEditing = state() == EditingState;
    if (!wasEditing) {
        const QModelIndex current = table_->ModelIndex(table_->CurrentColumn(), table_->CurrentRow());
        if (index != current || !table_->CanEditCurrentCell())
            return false;
    }
    const int column = index.column();
    const int row = DeviceTable::TableRow(index);
    const QByteArray before = table_->Cell(column, row);
    const bool opened = QTableView::edit(index, trigger, event);
    if (opened && !wasEditing && state() == EditingState) {
        editColumn_ = column;
        editRow_ = row;
        editStart_ = before;
    }
    return opened;
}

void DeviceGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    if (editColumn_ < 0 || state() == EditingState)
        return;
    const int column = editColumn_;
    const int row = editRow_;
    const bool changed = table_->Cell(column, row) != editStart_;
    editColumn_ = editRow_ = -1;
    editStart_.clear();
    QMetaObject::invokeMethod(this, [this, column, row, changed] { emit editEnded(column, row, changed); },
                              Qt::QueuedConnection);
}

}  // namespace quillon

// The grid that shows the device table: a model/view table whose rules
// (current cell, editing switch, events) live in the DeviceTable model.
//
// The header row is the view's horizontal header and the fixed columns 0 to
// 4 are drawn as headings; neither can become current. Every change of the
// current cell goes through DeviceTable::SelectCell, which raises the
// selection event before the cell changes. The in-place editor opens only
// on the current cell while the editing switch is on, stores each change of
// its text at once, and stores the text once more when editing ends.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

namespace quillon {

class DeviceTable;

class DeviceGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The fixed columns' texts keep this many pixels from each side.
    static constexpr int FixedCellMargin = 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

class DeviceGrid : public QTableView {
    Q_OBJECT

public:
    explicit DeviceGrid(DeviceTable* table, QWidget* parent = nullptr);

    DeviceTable* Table() const { return table_; }
    // The open in-place editor, if any.
    QWidget* Editor() const;

    void keyboardSearch(const QString& search) override;

    // The width at which every column has the table's width. 0: the extra
    // width is never shared.
    //
    // Each column is at least its table width and wide enough for its
    // header and its widest expected text in the grid's font (ColumnFit.h);
    // where that is wider than the table width, the grid needs that much more
    // than the designed width (FittedExtraWidth) before its columns take a
    // share of the extra width, in proportion to the table's widths. Below
    // that, the columns keep their fitted widths and the grid scrolls.
    void SetDesignedWidth(int width);
    // The pixels the fitted columns take beyond the table's widths.
    int FittedExtraWidth() const;

signals:
    // An in-place edit of (column, row) ended; `changed` when the cell's text
    // differs from what it was when the edit began. Raised from the event
    // loop after the editor has closed.
    void editEnded(int column, int row, bool changed);

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void FollowCurrentCell(int column, int row);
    void ApplyColumnWidths();
    bool HasHeader() const;

    DeviceTable* table_;
    int designedWidth_ = 0;
    // The cell being edited and its text when the edit began.
    int editColumn_ = -1;
    int editRow_ = -1;
    QByteArray editStart_;
};

}  // namespace quillon

/*
 * Builds the Select Device dialog: a window laid out by absolute geometry, with a list of
 * checkable device entries and OK and Cancel buttons. Callers fill it with AddEntry and read it
 * back through EntryCount, IsChecked and EntryText. Each entry keeps the bytes it was given,
 * separately from the text it shows. OK ends the dialog with result 1. Cancel, Escape (through
 * reject) and the close control all end it with 2.
 */
#include "app/CfgDlg.h"

#include "app/PwdDlg.h"

#include <QCloseEvent>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>

namespace quillon {

// This global instance pointer is null until some caller assigns it; nothing in this file sets it.
TCfgDlg* CfgDlg = nullptr;

namespace {

// Entries are 13 pixels high.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A fixed row height keeps every entry the same size, which matches the setUniformItemSizes
    // call on the list.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(13);
        return size;
    }

    // A click on an entry's check box also makes it the current entry (the
    // view alone leaves the current entry where it was), so that Space then
    // toggles the entry just clicked.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            if (auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget)))
                view->setCurrentIndex(index);
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
};

}  // namespace

TCfgDlg::TCfgDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CfgDlg"));
    // The children below are placed at absolute positions rather than in a layout, so they depend
    // on the 384 by 179 size given here.
    dialogs_detail::SetUpDialogWindow(this, 384, 179);
    setWindowTitle(QStringLiteral("Select Device"));

    bevel1_ = new QFrame(this);
    bevel1_->setObjectName(QStringLiteral("Bevel1"));
    bevel1_->setGeometry(8, 8, 281, 161);
    bevel1_->setFrameShape(QFrame::Box);
    bevel1_->setFrameShadow(QFrame::Sunken);

    devSelList_ = new QListWidget(this);
    devSelList_->setObjectName(QStringLiteral("DevSelList"));
    devSelList_->setGeometry(16, 16, 265, 145);
    devSelList_->setItemDelegate(new EntryDelegate(devSelList_));
    devSelList_->setUniformItemSizes(true);
    devSelList_->setSelectionMode(QAbstractItemView::SingleSelection);
    devSelList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    devSelList_->setAccessibleName(QStringLiteral("Devices"));
    devSelList_->setAccessibleDescription(QStringLiteral("Tick the devices to update"));

    okBtn_ = new QPushButton(QStringLiteral("OK"), this);
    okBtn_->setObjectName(QStringLiteral("OKBtn"));
    okBtn_->setGeometry(300, 8, 75, 25);
    okBtn_->setDefault(true);

    cancelBtn_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelBtn_->setObjectName(QStringLiteral("CancelBtn"));
    cancelBtn_->setGeometry(300, 38, 75, 25);

    // Tab order runs OK, then Cancel, then the list.
    setTabOrder(okBtn_, cancelBtn_);
    setTabOrder(cancelBtn_, devSelList_);

    connect(okBtn_, &QPushButton::clicked, this, &TCfgDlg::OKBtnClick);
    connect(cancelBtn_, &QPushButton::clicked, this, &TCfgDlg::CancelBtnClick);
}

void TCfgDlg::AddEntry(const QByteArray& text)
{
    // The entry shows the text from DialogDisplayText but stores the original bytes under
    // EntryBytesRole, so EntryText returns them unchanged.
    auto* item = new QListWidgetItem(DialogDisplayText(text));
    item->setData(EntryBytesRole, text);
    // Entries have no ItemIsEditable flag, so they can be ticked and selected but never renamed.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    devSelList_->addItem(item);
}

int TCfgDlg::EntryCount() const
{
    return devSelList_->count();
}

bool TCfgDlg::IsChecked(int index) const
{
    // An index out of range gives a null item, which reads as unchecked; EntryText returns empty
    // bytes for such an index.
    const QListWidgetItem* item = devSelList_->item(index);
    return item && item->checkState() == Qt::Checked;
}

QByteArray TCfgDlg::EntryText(int index) const
{
    const QListWidgetItem* item = devSelList_->item(index);
    return item ? item->data(EntryBytesRole).toByteArray() : QByteArray();
}

void TCfgDlg::ClearEntries()
{
    devSelList_->clear();
}

void TCfgDlg::OKBtnClick()
{
    // The caller tells OK from Cancel by these result codes: 1 for OK and 2 for Cancel.
    done(1);
}

void TCfgDlg::CancelBtnClick()
{
    done(2);
}

// Escape reaches reject, which goes through the Cancel handler so that both end with the same
// result.
void TCfgDlg::reject()
{
    CancelBtnClick();
}

// The isVisible test means that closing a dialog that is already hidden does not call done again,
// while the event is still accepted.
void TCfgDlg::closeEvent(QCloseEvent* event)
{
    // The close control: result 2, without the Cancel handler.
    if (isVisible())
        done(2);
    event->accept();
}

void TCfgDlg::setVisible(bool visible)
{
    // The helper runs before the base class changes visibility, so it still sees the dialog in its
    // old state. It is given lastFocus_ and okBtn_.
    dialogs_detail::PrepareVisibilityChange(this, visible, lastFocus_, okBtn_);
    QDialog::setVisible(visible);
}

}  // namespace quillon

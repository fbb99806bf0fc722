#include "app/FindField.h"

#include <QKeyEvent>
#include <QLabel>

#include "table/DeviceSearch.h"
#include "table/DeviceTable.h"

namespace quillon {

FindField::FindField(DeviceTable* table, QWidget* parent) : QLineEdit(parent), table_(table)
{
    setPlaceholderText(QStringLiteral("Find device (Ctrl+F)"));
    setToolTip(QStringLiteral("A MAC address (with -, : or nothing between the bytes), a device name or an "
                              "address, then Enter. Enter again finds the next match."));
    setAccessibleName(QStringLiteral("Find device"));
    setClearButtonEnabled(false);

    connect(this, &QLineEdit::returnPressed, this, &FindField::FindNext);
    connect(this, &QLineEdit::textChanged, this, [this] { ShowNoMatch(false); });
}

bool FindField::NoMatchShown() const
{
    return noMatch_ != nullptr;
}

void FindField::FindNext()
{
    const QString query = text();
    if (query.trimmed().isEmpty()) {
        ShowNoMatch(false);
        return;
    }
    // A new query starts from the top; the same one goes on after the row it
    // found last.
    const int after = query == searched_ ? lastRow_ : 0;
    searched_ = query;
    const int row = FindDeviceRow(*table_, query, after);
    if (row == DeviceTable::NoRow) {
        lastRow_ = 0;
        ShowNoMatch(true);
        return;
    }
    lastRow_ = row;
    ShowNoMatch(false);
    table_->SelectCell(table_->CurrentColumn(), row);
    emit found(row);
}

void FindField::ShowNoMatch(bool shown)
{
    if (shown == NoMatchShown())
        return;
    // The label exists only while it shows: a hidden child would still be
    // read out by a screen reader before anything was searched.
    if (shown) {
        noMatch_ = new QLabel(QStringLiteral("No match"), this);
        noMatch_->setObjectName(QStringLiteral("FindNoMatch"));
        noMatch_->setTextFormat(Qt::PlainText);
        noMatch_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        noMatch_->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette labelPalette = noMatch_->palette();
        labelPalette.setColor(QPalette::WindowText, QColor(0xA0, 0x00, 0x00));
        noMatch_->setPalette(labelPalette);
        PlaceNoMatch();
        noMatch_->show();
        setAccessibleDescription(noMatch_->text());
        // The tint: a light red ground while "No match" shows.
        QPalette tinted = palette();
        tinted.setColor(QPalette::Base, QColor(0xFF, 0xD8, 0xD8));
        setPalette(tinted);
    } else {
        delete noMatch_;
        noMatch_ = nullptr;
        setAccessibleDescription(QString());
        setPalette(QPalette());  // the window's colours again
    }
    // The typed text keeps clear of the label.
    setTextMargins(0, 0, shown ? noMatch_->sizeHint().width() + 4 : 0, 0);
}

void FindField::PlaceNoMatch()
{
    if (noMatch_ == nullptr)
        return;
    const int width = noMatch_->sizeHint().width();
    noMatch_->setGeometry(this->width() - width - 4, 0, width, height());
}

void FindField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    PlaceNoMatch();
}

void FindField::keyPressEvent(QKeyEvent* event)
{
    // Esc empties the field.
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace quillon

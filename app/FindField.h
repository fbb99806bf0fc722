// The find field: a MAC in any usual form, a device name or an address,
// then Enter. The first matching device row becomes current; Enter again
// goes on to the next match, round to the first. When nothing matches the
// field says so itself: a red tint and "No match" inside it, until the text
// changes. The table's order never changes.
#pragma once

#include <QLineEdit>

class QLabel;

namespace quillon {

class DeviceTable;

class FindField : public QLineEdit {
    Q_OBJECT

public:
    FindField(DeviceTable* table, QWidget* parent = nullptr);

    // Runs the search as Enter does.
    void FindNext();
    // Whether "No match" is showing.
    bool NoMatchShown() const;
    // The "No match" label while it shows; null otherwise.
    QLabel* NoMatchLabel() const { return noMatch_; }

signals:
    // A matching row was made current.
    void found(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowNoMatch(bool shown);
    void PlaceNoMatch();

    DeviceTable* table_;
    QLabel* noMatch_ = nullptr;
    QString searched_;  // the query of the last search
    int lastRow_ = 0;   // the row it found, 0 for none
};

}  // namespace quillon

// The adapter drop-down ("Select Adapter"). A combo box that a screen
// reader names by its label and whose value is the chosen entry. (Qt's own
// combo-box interface on Linux reports the chosen entry as the name too, so
// that the label's text is lost.)
#pragma once

#include <QComboBox>

namespace quillon {

class AdapterList : public QComboBox {
    Q_OBJECT

public:
    explicit AdapterList(QWidget* parent = nullptr);
};

}  // namespace quillon

/*
 * Holds the texts of the device and message panels, which start as "Device" and "Message". Reads
 * of any other panel number give an empty text, and writes to one are ignored.
 */
#include "table/StatusPanels.h"

namespace quillon {

StatusPanels::StatusPanels(QObject* parent) : QObject(parent), texts_{QByteArray("Device"), QByteArray("Message")} {}

QByteArray StatusPanels::Text(int panel) const
{
    return panel == DevicePanel || panel == MessagePanel ? texts_[static_cast<std::size_t>(panel)] : QByteArray();
}

void StatusPanels::SetText(int panel, const QByteArray& text)
{
    if (panel != DevicePanel && panel != MessagePanel)
        return;
    texts_[static_cast<std::size_t>(panel)] = text;
    // Emitted on every set, even for unchanged text.
    emit textChanged(panel, text);
}

}  // namespace quillon

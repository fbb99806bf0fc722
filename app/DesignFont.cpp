/*
 * Builds the window font at a given pixel size: a sans-serif style hint and an ordered list of
 * faces, the designed face first and faces of similar width after it.
 */
#include "app/DesignFont.h"

namespace quillon {

QStringList DesignFontFamilies()
{
    return {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
            QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
            QStringLiteral("DejaVu Sans")};
}

QFont DesignFont(int pixelSize)
{
    QFont font;
    font.setFamilies(DesignFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace quillon

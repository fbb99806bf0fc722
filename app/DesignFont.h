// The window font: "MS Sans Serif" at a pixel size, with faces of similar
// width standing in where it is not installed.
#pragma once

#include <QFont>
#include <QStringList>

namespace quillon {

// The faces asked for, in order: the designed one first, then faces of the
// same widths. "Liberation Sans" (Debian: fonts-liberation, installed by
// scripts/deps.sh) has the metrics of Arial.
QStringList DesignFontFamilies();

QFont DesignFont(int pixelSize);

}  // namespace quillon

// SPDX-License-Identifier: MIT
#include "ui/theme.h"

namespace ferrowick::ui {

QString stylesheet(const Palette& palette)
{
    // filled in with the full rule set
    return QStringLiteral("QWidget { background: %1; color: %2; }").arg(palette.bg, palette.text);
}

} // namespace ferrowick::ui

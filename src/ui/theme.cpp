// SPDX-License-Identifier: MIT
#include "ui/theme.h"

#include <QApplication>

namespace ferrowick::ui {

const Palette LIGHT = {
    QStringLiteral("light"), false,
    QStringLiteral("#f2f5f9"), // bg
    QStringLiteral("#ffffff"), // bg_alt
    QStringLiteral("#ffffff"), // panel
    QStringLiteral("#f7f9fc"), // row_alt
    QStringLiteral("#d0d8e4"), // border
    QStringLiteral("#aab6c8"), // border_strong
    QStringLiteral("#151c26"), // text
    QStringLiteral("#55637a"), // muted
    QStringLiteral("#8b96a8"), // disabled
    QStringLiteral("#1861d8"), // accent
    QStringLiteral("#1150bd"), // accent_hover
    QStringLiteral("#ffffff"), // on_accent
    QStringLiteral("#15803d"), // ok
    QStringLiteral("#8a5300"), // warn
    QStringLiteral("#c01c1c"), // err
    QStringLiteral("#ffffff"), // on_status
    QStringLiteral("#cfe1ff"), // selection_bg
    QStringLiteral("#0d1b2e"), // selection_text
    QStringLiteral("#fbfcfe"), // log_bg
    QStringLiteral("#1d2836"), // log_text
    QStringLiteral("#c2cbd9"), // scrollbar
    QStringLiteral("#a9b5c7"), // scrollbar_hover
    QStringLiteral("#e9eef6"), // hover
    QStringLiteral("#dde5f0"), // pressed
};

const Palette DARK = {
    QStringLiteral("dark"), true,
    QStringLiteral("#12161d"), // bg
    QStringLiteral("#181d26"), // bg_alt
    QStringLiteral("#1e242f"), // panel
    QStringLiteral("#1b212b"), // row_alt
    QStringLiteral("#2b3342"), // border
    QStringLiteral("#3c4759"), // border_strong
    QStringLiteral("#e6eaf2"), // text
    QStringLiteral("#9daabf"), // muted
    QStringLiteral("#6b7688"), // disabled
    QStringLiteral("#4d94ff"), // accent
    QStringLiteral("#6aa6ff"), // accent_hover
    QStringLiteral("#08121f"), // on_accent
    QStringLiteral("#5cd68b"), // ok
    QStringLiteral("#f5b731"), // warn
    QStringLiteral("#ff7b7b"), // err
    QStringLiteral("#0d1117"), // on_status
    QStringLiteral("#274b73"), // selection_bg
    QStringLiteral("#f0f4fa"), // selection_text
    QStringLiteral("#0d1117"), // log_bg
    QStringLiteral("#d7dde8"), // log_text
    QStringLiteral("#333d4d"), // scrollbar
    QStringLiteral("#414d61"), // scrollbar_hover
    QStringLiteral("#27303d"), // hover
    QStringLiteral("#1a212b"), // pressed
};

const std::array<std::pair<const char*, const Palette*>, 2> PALETTES = { {
    { "light", &LIGHT },
    { "dark", &DARK },
} };

// Defined after the palettes: it starts as a copy of LIGHT.
ActiveTheme T;

QString mode_label(const QString& mode)
{
    for (const auto& [m, label] : MODE_LABELS) {
        if (mode == QLatin1String(m))
            return QString::fromUtf8(label);
    }
    return {};
}

const Palette& resolve(const QString& mode)
{
    if (mode == QLatin1String("system"))
        return system_is_dark() ? DARK : LIGHT;
    for (const auto& [m, palette] : PALETTES) {
        if (mode == QLatin1String(m))
            return *palette;
    }
    return LIGHT;
}

const Palette& apply_theme(QApplication* app, const QString& mode)
{
    const Palette& palette = resolve(mode);
    T.set_palette(palette);
    if (app)
        app->setStyleSheet(stylesheet(palette));
    return palette;
}

QString stylesheet()
{
    return stylesheet(T.current());
}

} // namespace ferrowick::ui

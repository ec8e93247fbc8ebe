// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>
#include <utility>

class QApplication;

// The two colour themes, the active-theme accessor and the application stylesheet.
namespace ferrowick::ui {

// The colour tokens of one theme; every colour is "#rrggbb".
struct Palette {
    QString name;
    bool is_dark = false;
    QString bg;
    QString bg_alt;
    QString panel;
    QString row_alt;
    QString border;
    QString border_strong;
    QString text;
    QString muted;
    QString disabled;
    QString accent;
    QString accent_hover;
    QString on_accent;
    QString ok;
    QString warn;
    QString err;
    QString on_status;
    QString selection_bg;
    QString selection_text;
    QString log_bg;
    QString log_text;
    QString scrollbar;
    QString scrollbar_hover;
    QString hover;
    QString pressed;

    bool operator==(const Palette&) const = default;
};

extern const Palette LIGHT;
extern const Palette DARK;

// mode -> palette
extern const std::array<std::pair<const char*, const Palette*>, 2> PALETTES;

// The theme modes, in the order of the theme chooser.
inline constexpr std::array<const char*, 3> MODES = { "light", "dark", "system" };

// The chooser's text of each mode (UTF-8).
inline constexpr std::array<std::pair<const char*, const char*>, 3> MODE_LABELS = { {
    { "light", "Light — och (standart)" },
    { "dark", "Dark — to'q" },
    { "system", "Tizim sozlamasiga ergashish" },
} };

// The label of a mode; empty for a text that is no mode.
QString mode_label(const QString& mode);

// The palette in force. Read and changed on the GUI thread only.
class ActiveTheme {
public:
    const Palette& current() const { return m_palette; }
    void set_palette(const Palette& palette) { m_palette = palette; }
    const Palette* operator->() const { return &m_palette; }

private:
    Palette m_palette = LIGHT;
};

// The process-wide active theme: T->err is the error colour of the palette in force now.
extern ActiveTheme T;

// The operating system's app mode is dark (Windows' AppsUseLightTheme == 0); false elsewhere.
bool system_is_dark();

// "light", "dark" or "system"; any other text gives LIGHT.
const Palette& resolve(const QString& mode);

// Makes the mode's palette active and, when app is given, sets the stylesheet made from it on
// the whole application. Returns the palette now active.
const Palette& apply_theme(QApplication* app, const QString& mode);

// The application stylesheet for the palette; the same palette always gives the same text.
QString stylesheet(const Palette& palette);
// For the active palette.
QString stylesheet();

} // namespace ferrowick::ui

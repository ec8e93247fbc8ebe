// SPDX-License-Identifier: MIT
#include "ui/theme.h"

#include <QRegularExpression>

#include <utility>

namespace ferrowick::ui {

namespace {

// {token} stands for that colour of the palette. Rules come in cascade order: where two rules of
// equal specificity set the same property, the later one wins (the round radio indicator relies on it).
// The accent and danger rules repeat :disabled and :hover because a property selector outranks
// the plain QPushButton pseudo-state rules.
constexpr char TEMPLATE[] = R"css(
QWidget { background: {bg}; color: {text}; font-family: "Segoe UI", "Inter", sans-serif; font-size: 13px; }
QMainWindow, QDialog { background: {bg}; }
QLabel { background: transparent; }
QGroupBox {
    border: 1px solid {border}; border-radius: 8px; margin-top: 14px; padding: 10px 8px 8px 8px;
    background: {panel};
}
QGroupBox::title {
    subcontrol-origin: margin; left: 10px; padding: 0 5px; color: {muted}; font-weight: 600;
    background: transparent;
}

QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox {
    background: {bg_alt}; color: {text}; border: 1px solid {border}; border-radius: 6px; padding: 5px 8px;
    selection-background-color: {selection_bg}; selection-color: {selection_text};
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus {
    border: 1px solid {accent};
}
QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled { color: {disabled}; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView {
    background: {bg_alt}; color: {text}; border: 1px solid {border};
    selection-background-color: {selection_bg}; selection-color: {selection_text};
}
QPlainTextEdit#logView { background: {log_bg}; color: {log_text}; border: 1px solid {border}; }

QPushButton {
    background: {panel}; color: {text}; border: 1px solid {border_strong}; border-radius: 6px; padding: 6px 14px;
    font-weight: 500;
}
QPushButton:hover { background: {hover}; }
QPushButton:pressed { background: {pressed}; }
QPushButton:disabled { color: {disabled}; background: {bg}; border-color: {border}; }
QPushButton[accent="true"] { background: {accent}; border-color: {accent}; color: {on_accent}; font-weight: 600; }
QPushButton[accent="true"]:hover { background: {accent_hover}; }
QPushButton[accent="true"]:disabled { background: {bg}; border-color: {border}; color: {disabled}; }
QPushButton[danger="true"] { background: {err}; border-color: {err}; color: {on_status}; font-weight: 600; }
QPushButton[danger="true"]:hover { background: {err}; }
QPushButton[danger="true"]:disabled { background: {bg}; border-color: {border}; color: {disabled}; }

QTableWidget, QTreeWidget, QListWidget {
    background: {bg_alt}; color: {text}; border: 1px solid {border}; border-radius: 8px;
    gridline-color: {border}; alternate-background-color: {row_alt};
}
QHeaderView::section {
    background: {panel}; color: {muted}; border: none; border-bottom: 1px solid {border};
    border-right: 1px solid {border}; padding: 6px 8px; font-weight: 600;
}
QTableWidget::item:selected, QTreeWidget::item:selected, QListWidget::item:selected {
    background: {selection_bg}; color: {selection_text};
}
QTableCornerButton::section { background: {panel}; border: none; }

QTabWidget::pane { border: 1px solid {border}; border-radius: 8px; top: -1px; background: {panel}; }
QTabBar::tab {
    background: {bg}; border: 1px solid {border}; border-bottom: none; padding: 6px 14px; margin-right: 2px;
    border-top-left-radius: 6px; border-top-right-radius: 6px; color: {muted};
}
QTabBar::tab:selected { background: {panel}; color: {text}; }
QProgressBar {
    background: {bg_alt}; border: 1px solid {border}; border-radius: 6px; text-align: center; height: 16px;
    color: {text};
}
QProgressBar::chunk { background: {accent}; border-radius: 5px; }

QCheckBox, QRadioButton { background: transparent; }
QCheckBox::indicator, QRadioButton::indicator {
    width: 15px; height: 15px; border: 1px solid {border_strong}; border-radius: 4px; background: {bg_alt};
}
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: {accent}; border-color: {accent}; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox:disabled, QRadioButton:disabled { color: {disabled}; }

QScrollBar:vertical { background: {bg}; width: 11px; margin: 0; }
QScrollBar::handle:vertical { background: {scrollbar}; border-radius: 5px; min-height: 30px; }
QScrollBar::handle:vertical:hover { background: {scrollbar_hover}; }
QScrollBar:horizontal { background: {bg}; height: 11px; }
QScrollBar::handle:horizontal { background: {scrollbar}; border-radius: 5px; min-width: 30px; }
QScrollBar::handle:horizontal:hover { background: {scrollbar_hover}; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QSplitter::handle { background: {border}; }
QStatusBar { background: {panel}; border-top: 1px solid {border}; color: {muted}; }
QToolBar { background: {panel}; border-bottom: 1px solid {border}; spacing: 6px; padding: 5px; }
QToolButton { color: {text}; padding: 5px 10px; border-radius: 6px; }
QToolButton:hover { background: {hover}; }
QMenuBar { background: {panel}; color: {text}; }
QMenuBar::item:selected { background: {hover}; }
QMenu { background: {panel}; color: {text}; border: 1px solid {border}; }
QMenu::item:selected { background: {selection_bg}; color: {selection_text}; }
QToolTip { background: {panel}; color: {text}; border: 1px solid {border_strong}; padding: 4px; }
QMessageBox { background: {bg}; }
)css";

// Maps the names usable as {token} in TEMPLATE to the Palette member that holds the colour.
// Pointers to members keep the table independent of a particular palette, so one table serves both
// LIGHT and DARK. A new colour needs a member in Palette, a value in both palettes and an entry
// here before the template may name it. Palette::name is also a QString but no colour, so it has
// no entry and {name} would not resolve.
const std::pair<const char*, QString Palette::*> TOKENS[] = {
    { "bg", &Palette::bg },
    { "bg_alt", &Palette::bg_alt },
    { "panel", &Palette::panel },
    { "row_alt", &Palette::row_alt },
    { "border", &Palette::border },
    { "border_strong", &Palette::border_strong },
    { "text", &Palette::text },
    { "muted", &Palette::muted },
    { "disabled", &Palette::disabled },
    { "accent", &Palette::accent },
    { "accent_hover", &Palette::accent_hover },
    { "on_accent", &Palette::on_accent },
    { "ok", &Palette::ok },
    { "warn", &Palette::warn },
    { "err", &Palette::err },
    { "on_status", &Palette::on_status },
    { "selection_bg", &Palette::selection_bg },
    { "selection_text", &Palette::selection_text },
    { "log_bg", &Palette::log_bg },
    { "log_text", &Palette::log_text },
    { "scrollbar", &Palette::scrollbar },
    { "scrollbar_hover", &Palette::scrollbar_hover },
    { "hover", &Palette::hover },
    { "pressed", &Palette::pressed },
};

// Looks a name up by a linear scan of TOKENS. The result points into the palette passed in, so it
// is valid only as long as that palette lives and must not be kept beyond it.
const QString* token(const Palette& palette, QStringView name)
{
    for (const auto& [n, member] : TOKENS) {
        // The whole name has to match, case included, so "bg" cannot pick up "bg_alt" and the
        // order of the table does not matter.
        if (name == QLatin1String(n))
            return &(palette.*member);
    }
    // Null marks an unknown name; the caller has to test for it before dereferencing.
    return nullptr;
}

} // namespace

// Fills the template in one pass from left to right: the text between two placeholders is copied
// as it stands and each placeholder is replaced by its colour. Inserted colours are not scanned
// again. Nothing but the palette and constants goes in, so equal palettes give equal text.
QString stylesheet(const Palette& palette)
{
    // Only lower-case letters and underscores directly between braces count as a placeholder. The
    // braces of a CSS block are followed by a space or a line break, so in "QLabel { background:
    // transparent; }" nothing matches. A token name with a digit or a capital would be left in the
    // text unnoticed. Static, so the pattern is built once.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{([a-z_]+)\})"));
    // The raw string begins and ends with a line break; trimming removes both and exactly one is
    // put back at the end. The template has to stay within Latin-1, or fromLatin1 would garble it.
    const QString text = QString::fromLatin1(TEMPLATE).trimmed() + QLatin1Char('\n');
    QString out;
    // An estimate only: {bg} grows from 4 to 7 characters while {selection_text} shrinks from 16
    // to 7, and the string still grows if needed.
    out.reserve(text.size());
    // Position in text just after the last placeholder handled; everything before it is already in
    // out.
    qsizetype from = 0;
    for (const QRegularExpressionMatch& m : placeholder.globalMatch(text)) {
        const QString* colour = token(palette, m.capturedView(1));
        // Stops a debug build at a misspelt token. Where asserts are compiled out, the fallback
        // two lines below takes over.
        Q_ASSERT_X(colour, "stylesheet", "the template names a colour the palette does not have");
        // Matches come in order and do not overlap, so the length is never negative; it is 0 for
        // two adjacent placeholders. In "QDialog { background: {bg}; }" the match spans 22 to 26:
        // 22 characters are copied, the colour follows, and from becomes 26.
        out += QStringView(text).sliced(from, m.capturedStart() - from);
        // Without a colour the placeholder is written back unchanged, braces included, so the rest
        // of the sheet is still assembled.
        out += colour ? *colour : m.captured(0);
        from = m.capturedEnd();
    }
    // Copies what follows the last placeholder, at least the closing line break; without this the
    // final rule would lose its closing brace.
    out += QStringView(text).sliced(from);
    return out;
}

} // namespace ferrowick::ui

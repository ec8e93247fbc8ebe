// SPDX-License-Identifier: MIT
#include "ui/theme.h"

#include "ui/ui_test_main.h"

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

using namespace ferrowick;

namespace {

// WCAG 2 relative luminance of an sRGB colour.
double luminance(const QColor& c)
{
    // Undoes the sRGB gamma, since the weights below apply to linear light. Small values lie on a
    // straight part of the curve; others follow the power, so 0.5 becomes about 0.214.
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Gives a ratio from 1 for equal colours to 21 for black on white, the same whichever colour comes
// first. For black and white it is (1 + 0.05) / (0 + 0.05) = 21, and the added 0.05 also keeps the
// divisor above zero.
double contrast(const QString& a, const QString& b)
{
    const double la = luminance(QColor(a));
    const double lb = luminance(QColor(b));
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns the palette object itself and not a copy, so that callers can compare addresses. Any
// name but "dark" gives LIGHT.
const ui::Palette& palette_named(const QString& name)
{
    return name == QLatin1String("dark") ? ui::DARK : ui::LIGHT;
}

// Renders the widget into an image and reads one pixel. The point is in image pixels, which equal
// widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget& w, QPoint at)
{
    return w.grab().toImage().pixelColor(at);
}

// The buttons measured this way have no text, so their centre shows the plain background colour.
QColor centre(QWidget& w)
{
    return pixel(w, w.rect().center());
}

} // namespace

// The active palette and the application's stylesheet are shared by the whole process, so each
// test sets the mode it needs and cleanup() puts both back. Colours are checked in two ways: as
// values of the palette and as pixels of rendered widgets.
class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void resolve_modes_data();
    void resolve_modes();
    void apply_theme_without_application_changes_only_the_palette();
    void apply_theme_sets_the_application_stylesheet();

    void contrast_ratio_is_wcag();
    void promised_contrasts_hold_data();
    void promised_contrasts_hold();

    void stylesheet_takes_every_colour_from_the_palette();

    void disabled_buttons_look_alike_data();
    void disabled_buttons_look_alike();
    void danger_button_keeps_its_colour_under_the_mouse_data();
    void danger_button_keeps_its_colour_under_the_mouse();
    void log_view_keeps_its_own_colours_data();
    void log_view_keeps_its_own_colours();
    void indicators_are_square_and_radio_ones_round();
    void scroll_bars_have_no_arrows_and_a_long_handle();
};

// Qt reports a stylesheet it cannot parse as a warning and carries on, so without this a broken
// sheet would go unnoticed. The setting lasts for one test function, which is why it is made here
// and not once for the class.
void TestTheme::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("style ?sheet"), QRegularExpression::CaseInsensitiveOption));
}

// Passing nullptr resets the palette but leaves the application's stylesheet alone, so that is
// cleared separately. Tests that expect to begin with LIGHT and no sheet depend on this.
void TestTheme::cleanup()
{
    ui::apply_theme(nullptr, QStringLiteral("light"));
    qApp->setStyleSheet(QString());
}

void TestTheme::resolve_modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("palette");
    const auto row = [](const char* name, const char* mode, const char* palette) {
        QTest::addRow("%s", name) << QString::fromLatin1(mode) << QString::fromLatin1(palette);
    };
    row("light", "light", "light");
    row("dark", "dark", "dark");
#ifndef Q_OS_WIN
    // This row runs on platforms other than Windows, where "system" must fall back to the light
    // palette.
    row("system without an app mode", "system", "light");
#endif
    row("empty", "", "light");
    // Modes match exactly: a capital letter or a leading space makes the name unknown, and unknown
    // names give light.
    row("other case", "Dark", "light");
    row("padded", " dark", "light");
    row("no mode", "auto", "light");
}

void TestTheme::resolve_modes()
{
    QFETCH(QString, mode);
    QFETCH(QString, palette);
    // Compares addresses: both calls must return the shared palette object, and an equal copy
    // would fail.
    QCOMPARE(&ui::resolve(mode), &palette_named(palette));
    QCOMPARE(&ui::apply_theme(nullptr, mode), &palette_named(palette));
    QCOMPARE(ui::T.current().name, palette);
}

void TestTheme::apply_theme_without_application_changes_only_the_palette()
{
    const QString own = QStringLiteral("QLabel { color: red; }");
    qApp->setStyleSheet(own);
    // Confirms the starting state, so that the switch to dark below is a real change.
    QCOMPARE(ui::T.current(), ui::LIGHT);

    const ui::Palette& active = ui::apply_theme(nullptr, QStringLiteral("dark"));
    QCOMPARE(&active, &ui::DARK);
    QCOMPARE(ui::T->bg, QStringLiteral("#12161d"));
    QCOMPARE(ui::T.current(), ui::DARK);
    QVERIFY(ui::T->is_dark);
    QCOMPARE(qApp->styleSheet(), own);
    // Without an argument, stylesheet() uses the active palette, even though the application still
    // shows its own sheet.
    QCOMPARE(ui::stylesheet(), ui::stylesheet(ui::DARK));
}

void TestTheme::apply_theme_sets_the_application_stylesheet()
{
    ui::apply_theme(qApp, QStringLiteral("dark"));
    QCOMPARE(ui::T.current(), ui::DARK);
    QCOMPARE(qApp->styleSheet(), ui::stylesheet(ui::DARK));

    // An unknown mode is applied as light and must also replace the dark sheet set just before,
    // not leave it in place.
    ui::apply_theme(qApp, QStringLiteral("nonsense"));
    QCOMPARE(ui::T.current(), ui::LIGHT);
    QCOMPARE(qApp->styleSheet(), ui::stylesheet(ui::LIGHT));
    QVERIFY(ui::stylesheet(ui::LIGHT) != ui::stylesheet(ui::DARK));
}

void TestTheme::contrast_ratio_is_wcag()
{
    QCOMPARE(contrast(QStringLiteral("#000000"), QStringLiteral("#ffffff")), 21.0);
    QCOMPARE(contrast(QStringLiteral("#ffffff"), QStringLiteral("#ffffff")), 1.0);
    // #767676 is the lightest grey that passes AA on white, #777777 the first that fails.
    QVERIFY(contrast(QStringLiteral("#767676"), QStringLiteral("#ffffff")) >= 4.5);
    QVERIFY(contrast(QStringLiteral("#777777"), QStringLiteral("#ffffff")) < 4.5);
}

// Makes 15 rows for each palette: five text colours on two backgrounds, four fixed pairs and the
// disabled colour. The last is marked as not readable, so that test demands a low contrast from
// it. Row names look like "dark: muted on panel".
void TestTheme::promised_contrasts_hold_data()
{
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<bool>("readable");

    const auto add = [](const ui::Palette& p, const char* fg_name, const QString& fg, const char* bg_name,
                         const QString& bg, bool readable) {
        QTest::addRow("%s: %s on %s", qPrintable(p.name), fg_name, bg_name) << fg << bg << readable;
    };
    for (const ui::Palette* p : { &ui::LIGHT, &ui::DARK }) {
        for (const auto& [name, colour] : { std::pair { "text", p->text }, { "muted", p->muted }, { "ok", p->ok },
                 { "warn", p->warn }, { "err", p->err } }) {
            add(*p, name, colour, "bg", p->bg, true);
            add(*p, name, colour, "panel", p->panel, true);
        }
        add(*p, "log_text", p->log_text, "log_bg", p->log_bg, true);
        add(*p, "on_accent", p->on_accent, "accent", p->accent, true);
        add(*p, "on_status", p->on_status, "err", p->err, true);
        add(*p, "selection_text", p->selection_text, "selection_bg", p->selection_bg, true);
        add(*p, "disabled", p->disabled, "bg", p->bg, false);
    }
}

// Readable pairs need at least 4.5, the AA limit for normal text. Disabled text must stay below
// 4.0 so that it looks clearly different, and a ratio between the two limits fails either way.
void TestTheme::promised_contrasts_hold()
{
    QFETCH(QString, fg);
    QFETCH(QString, bg);
    QFETCH(bool, readable);
    const double ratio = contrast(fg, bg);
    if (readable)
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3").arg(fg, bg).arg(ratio)));
    else
        QVERIFY2(ratio < 4.0, qPrintable(QStringLiteral("%1 on %2: %3").arg(fg, bg).arg(ratio)));
}

void TestTheme::stylesheet_takes_every_colour_from_the_palette()
{
    // Every token a colour of its own, so that a colour written into the sheet itself shows.
    ui::Palette p = ui::LIGHT;
    // The pointers lead into the local copy p, so overwriting the colours leaves the shared LIGHT
    // untouched. A colour field missing from this list would keep its light value and fail below
    // if the sheet uses it.
    QString* tokens[] = { &p.bg, &p.bg_alt, &p.panel, &p.row_alt, &p.border, &p.border_strong, &p.text, &p.muted,
        &p.disabled, &p.accent, &p.accent_hover, &p.on_accent, &p.ok, &p.warn, &p.err, &p.on_status, &p.selection_bg,
        &p.selection_text, &p.log_bg, &p.log_text, &p.scrollbar, &p.scrollbar_hover, &p.hover, &p.pressed };
    QStringList colours;
    int i = 0;
    // Numbers the colours in two decimal digits: the first becomes #01a0b0 and the 24th #24a0b0.
    for (QString* t : tokens)
        colours << (*t = QStringLiteral("#%1a0b0").arg(++i, 2, 10, QLatin1Char('0')));

    const QString sheet = ui::stylesheet(p);
    QCOMPARE(ui::stylesheet(p), sheet);
    // Looks for names still in braces, such as {bg_alt}, which would mean that a placeholder was
    // not filled in.
    QVERIFY(!sheet.contains(QRegularExpression(QStringLiteral(R"(\{[a-z_]+\})"))));
    static const QRegularExpression hex(QStringLiteral("#[0-9a-fA-F]{3,8}\\b"));
    // Every hex colour in the sheet must be one of those set above. An object name such as
    // #logView does not match, because "l" is not a hex digit.
    for (const QRegularExpressionMatch& m : hex.globalMatch(sheet))
        QVERIFY2(colours.contains(m.captured()), qPrintable(m.captured()));
    // Colours written as words or functions would slip past the hex search, so the common forms
    // are ruled out here.
    QVERIFY(!sheet.contains(QRegularExpression(QStringLiteral(R"(\b(rgb|rgba|hsl|white|black|red)\b)"))));
}

// The rows are also used by the danger button and log view tests, which call this function for
// their own data.
void TestTheme::disabled_buttons_look_alike_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addRow("light") << "light";
    QTest::addRow("dark") << "dark";
}

void TestTheme::disabled_buttons_look_alike()
{
    QFETCH(QString, mode);
    const ui::Palette& p = ui::apply_theme(qApp, mode);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QPushButton* buttons[3];
    for (QPushButton*& b : buttons) {
        b = new QPushButton;
        b->setFixedSize(120, 32);
        b->setEnabled(false);
        layout->addWidget(b);
    }
    // Set before the window is shown, because the sheet's rules for a property are evaluated when
    // the widget is first polished; a later change would not restyle it by itself.
    buttons[1]->setProperty("accent", true);
    buttons[2]->setProperty("danger", true);
    window.show();

    for (QPushButton* b : buttons) {
        QCOMPARE(centre(*b), QColor(p.bg));
        // The middle of the top row of pixels: on the border, and away from any rounded corner.
        QCOMPARE(pixel(*b, { b->width() / 2, 0 }), QColor(p.border));
        // The sheet's text colour ends up in the widget's palette, where it can be read exactly
        // instead of from blurred glyph pixels.
        QCOMPARE(b->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(p.disabled));
    }

    // and enabled they differ
    for (QPushButton* b : buttons)
        b->setEnabled(true);
    QCOMPARE(centre(*buttons[0]), QColor(p.panel));
    QCOMPARE(centre(*buttons[1]), QColor(p.accent));
    QCOMPARE(centre(*buttons[2]), QColor(p.err));
    QCOMPARE(buttons[1]->palette().color(QPalette::Active, QPalette::ButtonText), QColor(p.on_accent));
    QCOMPARE(buttons[2]->palette().color(QPalette::Active, QPalette::ButtonText), QColor(p.on_status));
}

void TestTheme::danger_button_keeps_its_colour_under_the_mouse_data()
{
    disabled_buttons_look_alike_data();
}

void TestTheme::danger_button_keeps_its_colour_under_the_mouse()
{
    QFETCH(QString, mode);
    const ui::Palette& p = ui::apply_theme(qApp, mode);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Declared after the window and so destroyed before it; each button leaves its parent first,
    // and the window does not delete an object on the stack.
    QPushButton plain_b, accent_b, danger_b;
    accent_b.setProperty("accent", true);
    danger_b.setProperty("danger", true);
    for (QPushButton* b : { &plain_b, &accent_b, &danger_b }) {
        b->setFixedSize(120, 32);
        layout->addWidget(b);
    }
    window.show();
    // Mouse moves need a window that is really on screen, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(&plain_b, plain_b.rect().center());
    QCOMPARE(centre(plain_b), QColor(p.hover));
    QTest::mouseMove(&accent_b, accent_b.rect().center());
    QCOMPARE(centre(accent_b), QColor(p.accent_hover));
    // Moving to the next button must also take the hover colour off the previous one.
    QCOMPARE(centre(plain_b), QColor(p.panel));
    QTest::mouseMove(&danger_b, danger_b.rect().center());
    // The danger colour is meant to stay the same, so the colour alone could not show that the
    // mouse had arrived.
    QVERIFY(danger_b.underMouse());
    QCOMPARE(centre(danger_b), QColor(p.err));
}

void TestTheme::log_view_keeps_its_own_colours_data()
{
    disabled_buttons_look_alike_data();
}

void TestTheme::log_view_keeps_its_own_colours()
{
    QFETCH(QString, mode);
    const ui::Palette& p = ui::apply_theme(qApp, mode);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* log = new QPlainTextEdit;
    // The object name is what singles out the log view; the second editor has none and must get
    // the ordinary colours.
    log->setObjectName(QStringLiteral("logView"));
    auto* other = new QPlainTextEdit;
    layout->addWidget(log);
    layout->addWidget(other);
    window.resize(300, 300);
    window.show();

    // A text editor paints its text area on the viewport, so the background is read from there.
    QCOMPARE(centre(*log->viewport()), QColor(p.log_bg));
    QCOMPARE(log->palette().color(QPalette::Text), QColor(p.log_text));
    QCOMPARE(centre(*other->viewport()), QColor(p.bg_alt));
    QCOMPARE(other->palette().color(QPalette::Text), QColor(p.text));
}

void TestTheme::indicators_are_square_and_radio_ones_round()
{
    const ui::Palette& p = ui::apply_theme(qApp, QStringLiteral("light"));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* check = new QCheckBox;
    auto* radio = new QRadioButton;
    for (QAbstractButton* b : { static_cast<QAbstractButton*>(check), static_cast<QAbstractButton*>(radio) }) {
        b->setChecked(true);
        layout->addWidget(b);
    }
    window.show();

    // Asks the style where the indicator lies, in the button's own coordinates, so the test does
    // not rely on a fixed position.
    const auto indicator = [](QAbstractButton* b, QStyle::SubElement element) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        return b->style()->subElementRect(element, &opt, b);
    };
    const QRect check_box = indicator(check, QStyle::SE_CheckBoxIndicator);
    const QRect radio_box = indicator(radio, QStyle::SE_RadioButtonIndicator);
    // 15px of content inside a 1px border
    QCOMPARE(check_box.size(), QSize(17, 17));
    QCOMPARE(radio_box.size(), QSize(17, 17));

    // Near the corner: inside a 4px rounding, outside a circle.
    const QImage shown = window.grab().toImage();
    const auto at = [&](QWidget* w, QPoint p) { return shown.pixelColor(w->mapTo(&window, p)); };
    QCOMPARE(at(check, check_box.topLeft() + QPoint(2, 2)), QColor(p.accent));
    // This pixel's centre lies 7px from the middle in both directions, about 9.9px away and beyond
    // the 8.5px radius of a 17px circle.
    QCOMPARE(at(radio, radio_box.topLeft() + QPoint(1, 1)), QColor(p.bg));
    QCOMPARE(at(radio, radio_box.center()), QColor(p.accent));
}

void TestTheme::scroll_bars_have_no_arrows_and_a_long_handle()
{
    // initStyleOption is protected in QScrollBar; the using declaration makes it callable from the
    // test.
    struct Bar : QScrollBar {
        using QScrollBar::initStyleOption;
        using QScrollBar::QScrollBar;
    };
    ui::apply_theme(qApp, QStringLiteral("dark"));

    for (Qt::Orientation orientation : { Qt::Vertical, Qt::Horizontal }) {
        Bar bar(orientation);
        // A page of 1 in a range of a million would shrink the handle to almost nothing, so the
        // 30px measured below is the sheet's minimum length.
        bar.setRange(0, 1000000);
        bar.setPageStep(1);
        bar.resize(orientation == Qt::Vertical ? QSize(11, 300) : QSize(300, 11));
        bar.show();

        QStyleOptionSlider opt;
        bar.initStyleOption(&opt);
        const auto rect = [&](QStyle::SubControl control) {
            return bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, control, &bar);
        };
        QVERIFY(rect(QStyle::SC_ScrollBarAddLine).isEmpty());
        QVERIFY(rect(QStyle::SC_ScrollBarSubLine).isEmpty());
        const QRect handle = rect(QStyle::SC_ScrollBarSlider);
        QCOMPARE(orientation == Qt::Vertical ? handle.height() : handle.width(), 30);
        // The bar's thickness: its width when vertical, its height when horizontal.
        QCOMPARE(orientation == Qt::Vertical ? bar.sizeHint().width() : bar.sizeHint().height(), 11);
    }
}

FERROWICK_UI_TEST_MAIN(TestTheme)
#include "test_theme.moc"

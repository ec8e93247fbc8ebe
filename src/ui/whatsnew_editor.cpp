// SPDX-License-Identifier: MIT
#include "ui/whatsnew_editor.h"

#include "core/base/fileio.h"
#include "core/release/release.h"
#include "ui/elided_label.h"
#include "ui/prompt.h"
#include "ui/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

const QString PLACEHOLDER = u"Masalan:\n"
                            u"\u2022 Yangi: qidiruv filtri\n"
                            u"\u2022 Tuzatildi: hisobot eksporti\n"
                            u"\u2022 Tezlashtirildi: ro'yxat yuklanishi"_s;


// The widest counter text a person is likely to meet. The counter keeps a fixed size of at
// least this width, so its right edge stays put as digits and suffixes come and go, and a new
// text does not ask the tab widget for a new layout (which repaints the whole widget) on every key.
const QString WIDEST_COUNTER = u"0000 / 500 belgi  (+0000 ortiqcha — Play rad etadi)"_s;

// Setting a style sheet repolishes the widget, which is too slow to do on every key when the
// colour has not changed.
void _set_style(QWidget* widget, const QString& style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

QString _plan_style()
{
    return u"color: %1; font-size: 12px;"_s.arg(T->muted);
}

QString _path_style()
{
    return u"color: %1; font-size: 11px;"_s.arg(T->muted);
}

} // namespace

_LangTab::_LangTab(const QString& locale, QWidget* parent)
    : QWidget(parent)
    , locale(locale)
{
    setObjectName(u"tab_"_s + locale);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    edit = new QPlainTextEdit;
    edit->setObjectName(u"edit"_s);
    edit->setPlaceholderText(PLACEHOLDER);
    layout->addWidget(edit, 1);

    counter = new QLabel;
    counter->setObjectName(u"counter"_s);
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(counter, 0, Qt::AlignRight);

    connect(edit, &QPlainTextEdit::textChanged, this, [this] {
        _update_counter();
        emit changed();
    });
    _update_counter();
}

QString _LangTab::text() const
{
    return edit->toPlainText().trimmed();
}

void _LangTab::set_text(const std::optional<QString>& text)
{
    // The edit's textChanged updates the counter, as for typing.
    edit->setPlainText(text.value_or(QString()));
}

void _LangTab::_update_counter()
{
    const core::NotesCount count = core::notes_count(edit->toPlainText());
    QString colour;
    switch (count.level) {
    case core::NotesCount::Level::Over:
        colour = T->err;
        break;
    case core::NotesCount::Level::Near:
        colour = T->warn;
        break;
    case core::NotesCount::Level::Empty:
        colour = T->muted;
        break;
    case core::NotesCount::Level::Fine:
        colour = T->ok;
        break;
    }
    counter->setText(count.text);
    _set_style(counter, u"color: %1;"_s.arg(colour));
    // Unchanged sizes are no-ops; the font may have changed with the theme.
    const QSize hint = counter->sizeHint();
    counter->setFixedSize(
        std::max(hint.width(), counter->fontMetrics().horizontalAdvance(WIDEST_COUNTER)), hint.height());
}

WhatsNewEditor::WhatsNewEditor(core::Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    // The texts take the width; the plan, the folder and its buttons stand beside them, so that
    // a short panel still shows several lines of text.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    tabs = new QTabWidget;
    tabs->setObjectName(u"tabs"_s);
    for (const QString& locale : core::order()) {
        auto* tab = new _LangTab(locale);
        connect(tab, &_LangTab::changed, this, &WhatsNewEditor::_on_changed);
        tabs->addTab(tab, core::locale_title(locale));
        lang_tabs.append(tab);
    }
    // All three titles in sight: the tab bar asks for their width rather than scrolling them.
    tabs->tabBar()->setUsesScrollButtons(false);
    layout->addWidget(tabs, 3);

    auto* side = new QVBoxLayout;
    side->setSpacing(6);
    plan_label = new QLabel;
    plan_label->setObjectName(u"plan_label"_s);
    // The plan quotes the user's own texts.
    plan_label->setTextFormat(Qt::PlainText);
    plan_label->setWordWrap(true);
    plan_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    plan_label->setStyleSheet(_plan_style());
    // Long texts make a long plan: it takes the height beside the tabs, not more, and scrolls
    // within it.
    auto* plan_scroll = new QScrollArea;
    plan_scroll->setObjectName(u"plan_scroll"_s);
    plan_scroll->setFrameShape(QFrame::NoFrame);
    plan_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plan_scroll->setWidgetResizable(true);
    plan_scroll->setWidget(plan_label);
    plan_scroll->setStyleSheet(u"QScrollArea#plan_scroll, QScrollArea#plan_scroll > QWidget > QWidget "
                               u"{ background: transparent; }"_s);
    plan_scroll->viewport()->setAutoFillBackground(false);
    side->addWidget(plan_scroll, 1);

    // A deep workspace must not make the whole panel wider: the path is cut in the middle, its
    // tooltip whole.
    path_label = new ElidedLabel(u"—"_s);
    path_label->setObjectName(u"path_label"_s);
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_label->setStyleSheet(_path_style());
    side->addWidget(path_label);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    btn_reload = new QPushButton(u"Qayta o'qish"_s);
    btn_reload->setObjectName(u"btn_reload"_s);
    connect(btn_reload, &QPushButton::clicked, this, &WhatsNewEditor::reload);
    row->addWidget(btn_reload);
    btn_save = new QPushButton(u"Saqlash"_s);
    btn_save->setObjectName(u"btn_save"_s);
    connect(btn_save, &QPushButton::clicked, this, &WhatsNewEditor::_on_save_clicked);
    row->addWidget(btn_save);
    side->addLayout(row);
    layout->addLayout(side, 2);

    update_plan();
}

void WhatsNewEditor::load_for(const core::AppInfo& app)
{
    m_folder = core::notes_dir(app);
    reload();
}

void WhatsNewEditor::reload()
{
    if (!m_folder)
        return;
    m_last_read = core::read_notes(*m_folder);
    for (_LangTab* tab : std::as_const(lang_tabs))
        tab->set_text(m_last_read->get(tab->locale));
    m_dirty = false;
    emit dirty_changed(false);

    QString path = QDir::toNativeSeparators(*m_folder);
    if (!QFileInfo::exists(*m_folder))
        path += u"   (hali yo'q — saqlashda yaratiladi)"_s;
    path_label->setText(path);
    path_label->setToolTip(QDir::toNativeSeparators(*m_folder));
    update_plan();
}

QStringList WhatsNewEditor::save()
{
    if (!m_folder)
        return {};
    core::NoteSet notes;
    if (m_last_read)
        notes = *m_last_read;
    else
        notes.directory = *m_folder;
    for (const auto& [locale, text] : texts())
        notes.set(locale, text);

    // Throws before anything here changes, so a failed write keeps the texts and the dirty flag.
    const QStringList written = core::write_notes(*m_folder, notes);

    m_last_read = core::read_notes(*m_folder);
    m_dirty = false;
    emit dirty_changed(false);
    path_label->setText(
        QDir::toNativeSeparators(*m_folder) + u"   (saqlandi: "_s + QString::number(written.size()) + u" fayl)"_s);
    return written;
}

core::LocaleTexts WhatsNewEditor::texts() const
{
    core::LocaleTexts out;
    for (const _LangTab* tab : lang_tabs)
        out.append({ tab->locale, tab->text() });
    return out;
}

QStringList WhatsNewEditor::problems() const
{
    return core::notes_problems(texts());
}

void WhatsNewEditor::update_plan()
{
    plan_label->setText(core::notes_plan_text(texts(), m_settings));
    plan_label->setToolTip(plan_label->text());
}

void WhatsNewEditor::refresh_theme()
{
    plan_label->setStyleSheet(_plan_style());
    path_label->setStyleSheet(_path_style());
    for (_LangTab* tab : std::as_const(lang_tabs))
        tab->_update_counter();
}

void WhatsNewEditor::_on_changed()
{
    if (!m_dirty) {
        m_dirty = true;
        emit dirty_changed(true);
    }
    update_plan();
}

void WhatsNewEditor::_on_save_clicked()
{
    // The button keeps what was typed when the disk refuses it; other callers of save() decide
    // for themselves.
    try {
        save();
    } catch (const core::FileError& error) {
        prompt::critical(this, u"«Nima yangi»"_s, u"Yozib bo'lmadi: "_s + QString::fromUtf8(error.what()));
    }
}

} // namespace ferrowick::ui

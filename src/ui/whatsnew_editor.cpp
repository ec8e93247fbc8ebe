// SPDX-License-Identifier: MIT
#include "ui/whatsnew_editor.h"

namespace ferrowick::ui {

_LangTab::_LangTab(const QString& locale, QWidget* parent)
    : QWidget(parent)
    , locale(locale)
{ }

QString _LangTab::text() const
{
    return {};
}

void _LangTab::set_text(const std::optional<QString>&) { }
void _LangTab::_update_counter() { }

WhatsNewEditor::WhatsNewEditor(core::Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{ }

void WhatsNewEditor::load_for(const core::AppInfo&) { }
void WhatsNewEditor::reload() { }

QStringList WhatsNewEditor::save()
{
    return {};
}

core::LocaleTexts WhatsNewEditor::texts() const
{
    return {};
}

QStringList WhatsNewEditor::problems() const
{
    return {};
}

void WhatsNewEditor::update_plan() { }
void WhatsNewEditor::refresh_theme() { }
void WhatsNewEditor::_on_changed() { }

} // namespace ferrowick::ui

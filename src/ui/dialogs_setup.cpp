// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "ui/prompt.h"
#include "ui/theme.h"

#include <QLabel>

namespace ferrowick::ui {

QLabel* info_label(const QString& text, const std::optional<QString>& colour)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(colour.value_or(T->muted)));
    return label;
}

QString _pick_dir(QWidget* parent, const QString& title, const QString& current)
{
    return prompt::existing_dir(parent, title, current);
}

QString _pick_file(QWidget* parent, const QString& title, const QString& filter, const QString& current)
{
    return prompt::open_file(parent, title, filter, current);
}

SetupWizard::SetupWizard(core::Settings& settings, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_store(store)
{ }

void SetupWizard::_pick_sa() { }
void SetupWizard::_start() { }

SettingsDialog::SettingsDialog(core::Settings& settings, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_store(store)
    , m_opening_theme(settings.theme)
{ }

void SettingsDialog::reject()
{
    QDialog::reject();
}

void SettingsDialog::_preview(int) { }
void SettingsDialog::_replace_sa() { }
void SettingsDialog::_delete_sa() { }
void SettingsDialog::_save() { }

} // namespace ferrowick::ui

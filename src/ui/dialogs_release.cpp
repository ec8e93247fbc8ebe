// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

namespace ferrowick::ui {

KeystoreDialog::KeystoreDialog(const core::AppInfo& app, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_store(store)
{ }

void KeystoreDialog::_save() { }

ConfirmUploadDialog::ConfirmUploadDialog(const core::AppInfo&, const QString&, const QString&,
    const core::LocaleTexts&, const core::Settings&, bool, QWidget* parent)
    : QDialog(parent)
{ }

} // namespace ferrowick::ui

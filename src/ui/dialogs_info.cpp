// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

namespace ferrowick::ui {

HistoryDialog::HistoryDialog(QWidget* parent)
    : QDialog(parent)
{ }

ErrorDialog::ErrorDialog(
    const QString&, const QString&, const QString&, const std::optional<QString>&, QWidget* parent)
    : QDialog(parent)
{ }

TracksDialog::TracksDialog(
    const QString&, const std::vector<core::TrackInfo>&, std::optional<qint64>, QWidget* parent)
    : QDialog(parent)
{ }

void _copy(const QString&) { }

void show_about(QWidget*) { }

} // namespace ferrowick::ui

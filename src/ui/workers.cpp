// SPDX-License-Identifier: MIT
#include "ui/workers.h"

#include <exception>

namespace ferrowick::ui {

ScanWorker::ScanWorker(const core::Settings& settings, QObject* parent)
    : QThread(parent)
    , m_settings(settings)
{ }

void ScanWorker::run()
{
    try {
        auto apps = core::scan_workspace(m_settings, true, [this](const QString& text) { emit progress(text); });
        emit finished_ok(apps);
    } catch (const std::exception& e) {
        emit failed(QString::fromUtf8(e.what()));
    } catch (...) {
        emit failed(QStringLiteral("Noma'lum xato"));
    }
}

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
#include "ui/workers_release.h"

namespace ferrowick::ui {

ReleaseWorker::ReleaseWorker(
    QString sa_json, core::ReleaseRequest request, const core::Settings& settings, QObject* parent)
    : QThread(parent)
    , sa_json(std::move(sa_json))
    , request(std::move(request))
    , m_settings(settings)
{ }

ReleaseWorker::~ReleaseWorker()
{
    wait();
}

void ReleaseWorker::run()
{
    emit ended(core::run_release_change(sa_json, request, m_settings, [this](const QString& text) { emit line(text); }));
}

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
#pragma once

#include "core/release.h"

#include <QThread>

namespace ferrowick::ui {

// One change of a release on Play (core::run_release_change) off the GUI thread.
class ReleaseWorker : public QThread {
    Q_OBJECT
public:
    ReleaseWorker(
        QString sa_json, core::ReleaseRequest request, const core::Settings& settings, QObject* parent = nullptr);
    ~ReleaseWorker() override;

    const QString sa_json;
    const core::ReleaseRequest request;

signals:
    void line(const QString& text);
    // Exactly once: done, failed (nothing changed), or unknown (the commit's answer was lost and
    // the track could not be read: the change may stand).
    void ended(const ferrowick::core::ReleaseOutcome& outcome);

protected:
    void run() override;

private:
    const core::Settings m_settings;
};

} // namespace ferrowick::ui

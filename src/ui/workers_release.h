// SPDX-License-Identifier: MIT
#pragma once

#include "core/publisher_release.h"

#include <QThread>

namespace ferrowick::ui {

// What a change on Play is started with; copied into the worker.
struct ReleaseArgs {
    QString sa_json;
    QString package;
    core::ReleaseChange change;
    bool dry_run = true;
    QString developer_id;
};

// One change of a release on Play (core::change_release) off the GUI thread.
class ReleaseWorker : public QThread {
    Q_OBJECT
public:
    explicit ReleaseWorker(ReleaseArgs args, QObject* parent = nullptr);
    ~ReleaseWorker() override;

    const ReleaseArgs args;

signals:
    void line(const QString& text);
    void finished_ok(const ferrowick::core::PublishResult& result);
    void failed(const QString& text);
    // The commit's answer was lost and the track could not be read: the change may stand.
    void outcome_unknown(const QString& text, const QString& console_url);

protected:
    void run() override;
};

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
#pragma once

#include "core/scanner.h"
#include "core/settings.h"

#include <QList>
#include <QString>
#include <QThread>

#include <vector>

// The background threads of the window. Each body calls one core operation and reports only
// through signals, which reach the window queued on the GUI thread; no worker touches a widget.
namespace ferrowick::ui {

class ScanWorker : public QThread {
    Q_OBJECT
public:
    // The settings are copied at construction: the GUI thread may change its record meanwhile.
    explicit ScanWorker(const core::Settings& settings, QObject* parent = nullptr);

signals:
    void progress(const QString& text);
    void finished_ok(const std::vector<ferrowick::core::AppInfo>& apps);
    void failed(const QString& message);

protected:
    void run() override;

private:
    core::Settings m_settings;
};

} // namespace ferrowick::ui

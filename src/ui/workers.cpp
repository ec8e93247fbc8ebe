// SPDX-License-Identifier: MIT
#include "ui/workers.h"

#include "ui/guard.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <exception>

namespace ferrowick::ui {

namespace {

QString _what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

ScanWorker::ScanWorker(const core::Settings& settings, QObject* parent)
    : QThread(parent)
    , m_settings(settings)
{ }

ScanWorker::GitStates ScanWorker::take_git_states()
{
    const QMutexLocker lock(&m_mutex);
    GitStates states;
    states.swap(m_git);
    return states;
}

void ScanWorker::run()
{
    // A text for each of thousands of projects would only keep the GUI thread repainting the
    // status line; the newest one every so often says as much.
    constexpr qint64 PROGRESS_MS = 50;
    QElapsedTimer since_progress;
    core::ScanSteps steps;
    steps.progress = [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Topildi: "))
            && (!since_progress.isValid() || since_progress.elapsed() >= PROGRESS_MS)) {
            since_progress.start();
            emit progress(text);
        }
    };
    steps.listed = [this](const std::vector<core::AppInfo>& apps) { emit listed(apps); };
    steps.git_read = [this](std::size_t index, const core::GitStatus& state) {
        bool first = false;
        {
            const QMutexLocker lock(&m_mutex);
            first = m_git.empty();
            m_git.emplace_back(index, state);
        }
        if (first)
            emit git_ready();
    };
    try {
        auto apps = core::scan_workspace(m_settings, true, steps);
        emit finished_ok(apps);
    } catch (const std::exception& e) {
        emit failed(_what(e));
    } catch (...) {
        emit failed(unexpected_error_text());
    }
}

FlowWorker::FlowWorker(core::FlowHost::Work work, Job job, QObject* parent)
    : QThread(parent)
    , work(work)
    , m_job(std::move(job))
{ }

FlowWorker::~FlowWorker()
{
    wait();
}

QStringList FlowWorker::take_lines(qsizetype max)
{
    const QMutexLocker lock(&m_mutex);
    QStringList lines;
    if (max >= m_lines.size()) {
        lines.swap(m_lines);
    } else {
        lines = m_lines.first(max);
        m_lines.remove(0, max);
    }
    return lines;
}

qsizetype FlowWorker::waiting_lines()
{
    const QMutexLocker lock(&m_mutex);
    return m_lines.size();
}

void FlowWorker::_line(const QString& text)
{
    bool first = false;
    {
        const QMutexLocker lock(&m_mutex);
        first = m_lines.isEmpty();
        // The window keeps only its newest LOG_MAX_LINES: lines older than those, still waiting
        // here while the GUI thread is busy, would never be shown.
        if (m_lines.size() >= LOG_MAX_LINES)
            m_lines.removeFirst();
        m_lines.append(text);
    }
    if (first)
        emit lines_ready();
}

void FlowWorker::run()
{
    const core::FlowHost::Reporter report { [this](const QString& text) { _line(text); },
        [this](int percent) { emit progress(percent); } };
    try {
        m_job(report);
    } catch (const std::exception& e) {
        // The core's jobs sort their own failures; this only keeps an escape off the thread's end.
        _line(QStringLiteral("[XATO] ") + _what(e));
    }
}

} // namespace ferrowick::ui

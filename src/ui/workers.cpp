// SPDX-License-Identifier: MIT
#include "ui/workers.h"

#include "core/secrets.h"
#include "ui/guard.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <exception>
#include <typeinfo>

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

BuildWorker::BuildWorker(
    const core::Settings& settings, const core::SecretStore& store, core::BuildRequest request, QObject* parent)
    : QThread(parent)
    , request(std::move(request))
    , m_settings(settings)
    , m_store(store)
{ }

BuildWorker::~BuildWorker()
{
    wait();
}

void BuildWorker::cancel()
{
    cancel_event = true;
    const QMutexLocker lock(&m_mutex);
    if (m_runner)
        m_runner->cancel();
}

QStringList BuildWorker::take_lines()
{
    const QMutexLocker lock(&m_mutex);
    QStringList lines;
    lines.swap(m_lines);
    return lines;
}

void BuildWorker::_line(const QString& text)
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

void BuildWorker::run()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_runner = std::make_unique<core::BuildRunner>(m_settings, &m_store);
    }
    const core::BuildResult result = core::run_build(
        *m_runner, request, [this](const QString& text) { _line(text); }, &cancel_event,
        QStringLiteral("BuildWorker::run"));
    {
        const QMutexLocker lock(&m_mutex);
        m_runner.reset();
    }
    emit finished_ok(result);
}

PublishWorker::PublishWorker(
    QString sa_json, core::UploadRequest request, const core::Settings& settings, QObject* parent)
    : QThread(parent)
    , sa_json(std::move(sa_json))
    , request(std::move(request))
    , m_settings(settings)
{ }

PublishWorker::~PublishWorker()
{
    wait();
}

void PublishWorker::run()
{
    emit ended(core::run_upload(
        sa_json, request, m_settings, [this](const QString& text) { emit line(text); },
        [this](int percent) { emit progress(percent); }));
}

VerifyWorker::VerifyWorker(QString sa_json, QString package, QObject* parent)
    : QThread(parent)
    , sa_json(std::move(sa_json))
    , package(std::move(package))
{ }

VerifyWorker::~VerifyWorker()
{
    wait();
}

void VerifyWorker::run()
{
    emit ended(core::run_verify(sa_json, package));
}

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
#include "ui/workers.h"

#include "core/secrets.h"
#include "ui/guard.h"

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

void ScanWorker::run()
{
    try {
        auto apps = core::scan_workspace(m_settings, true, [this](const QString& text) { emit progress(text); });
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
        m_lines.append(text);
    }
    if (first)
        emit lines_ready();
}

core::BuildResult BuildWorker::_failed(const QString& message, const QString& type)
{
    _line(QStringLiteral("[XATO] ") + message);
    core::BuildResult result;
    result.ok = false;
    result.fmt = request.fmt;
    // Where it arose, at most three levels deep: the worker, the runner and the error's type.
    result.error_summary = message
        + QStringLiteral("\n\nQayerda: BuildWorker::run > BuildRunner::run (%1, %2) > %3")
              .arg(request.app.key, request.fmt, type);
    return result;
}

void BuildWorker::run()
{
    core::BuildResult result;
    try {
        {
            const QMutexLocker lock(&m_mutex);
            m_runner = std::make_unique<core::BuildRunner>(m_settings, &m_store);
        }
        result = m_runner->run(
            request, [this](const QString& text) { _line(text); }, &cancel_event);
    } catch (const std::exception& e) {
        result = _failed(_what(e), type_name(typeid(e)));
    } catch (...) {
        result = _failed(unexpected_error_text(), QStringLiteral("?"));
    }
    {
        const QMutexLocker lock(&m_mutex);
        m_runner.reset();
    }
    emit finished_ok(result);
}

PublishWorker::PublishWorker(PublishArgs args, QObject* parent)
    : QThread(parent)
    , args(std::move(args))
{ }

PublishWorker::~PublishWorker()
{
    wait();
}

void PublishWorker::run()
{
    try {
        const core::PublishResult result = core::upload(
            args.sa_json, args.package, args.aab_path, args.track, args.release_notes, args.status, args.dry_run,
            args.developer_id, [this](const QString& text) { emit line(text); },
            [this](int percent) { emit progress(percent); }, args.user_fraction);
        emit finished_ok(result);
    } catch (const core::PublishOutcomeUnknown& e) {
        emit outcome_unknown(e.message(), e.console_url());
    } catch (const core::PublishError& e) {
        emit failed(e.message());
    } catch (...) {
        emit failed(unexpected_error_text());
    }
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
    try {
        // One reading gives both views: the tracks merged as before, and each release.
        const std::vector<core::TrackReleases> releases = core::verify_releases(sa_json, package);
        std::vector<core::TrackInfo> tracks;
        for (const core::TrackReleases& track : releases)
            tracks.push_back(core::track_info(track));
        emit releases_read(releases);
        emit finished_ok(tracks);
    } catch (const core::PublishError& e) {
        emit failed(e.message());
    } catch (...) {
        emit failed(unexpected_error_text());
    }
}

} // namespace ferrowick::ui

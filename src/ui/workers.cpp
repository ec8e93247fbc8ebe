// SPDX-License-Identifier: MIT
#include "ui/workers.h"

#include "ui/guard.h"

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

FlowWorker::FlowWorker(core::FlowHost::Work work, Job job, QObject* parent)
    : QThread(parent)
    , work(work)
    , m_job(std::move(job))
{ }

FlowWorker::~FlowWorker()
{
    wait();
}

QStringList FlowWorker::take_lines()
{
    const QMutexLocker lock(&m_mutex);
    QStringList lines;
    lines.swap(m_lines);
    return lines;
}

void FlowWorker::_line(const QString& text)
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

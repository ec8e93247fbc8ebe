// SPDX-License-Identifier: MIT
// A queue run: one release flow a step, app after app, with the queue's state kept between.
#include "core/release/release_queue.h"

using namespace Qt::StringLiterals;

namespace ferrowick::core {

PlayCodes read_play_codes(const QString& sa_json, const QStringList& packages, const std::function<bool()>& stop)
{
    PlayCodes found;
    for (const QString& package : packages) {
        if (stop && stop())
            break;
        const VerifyOutcome read = run_verify(sa_json, package);
        if (read.ok)
            found.highest.insert(package, highest_code(read.releases));
        else
            found.failures << package + u": "_s + read.text.section(u'\n', 0, 0);
    }
    return found;
}

QStringList keep_errors(QueueKeeper* keeper, const std::function<void()>& change)
{
    QStringList errors;
    try {
        change();
    } catch (const std::exception& e) {
        errors << QString::fromUtf8(e.what());
    }
    if (keeper)
        errors << keeper->take_errors();
    return errors;
}

QueueRunner::QueueRunner(QueueHost& host, const Settings& settings, const SecretStore* store, QueueKeeper* keeper)
    : m_host(host)
    , m_settings(settings)
    , m_store(store)
    , m_keeper(keeper)
    , m_alive(std::make_shared<bool>(true))
{ }

QueueRunner::~QueueRunner()
{
    *m_alive = false;
    _let_go();
}

void QueueRunner::_let_go()
{
    if (!m_lock)
        return;
    if (m_keeper)
        m_keeper->let_go(std::move(*m_lock));
    m_lock.reset();
}

void QueueRunner::_keep(const std::function<void()>& change)
{
    for (const QString& error : keep_errors(m_keeper, change))
        m_host.log(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
}

void QueueRunner::start(ReleaseQueue queue, QueueLock lock)
{
    _let_go();
    m_lock = std::move(lock);
    m_queue = std::move(queue);
    m_queue.keep_through(m_keeper);
    _keep([this] { m_queue.keep(); });
    m_running = true;
    m_stop_requested = false;
    m_abandoned = false;
    m_header_row = -1;
    m_built_since.clear();
    const int left = int(m_queue.rows.size()) - m_queue.finished_count();
    m_host.log(u"[NAVBAT] %1 ta ilova navbatda — %2; xato bo'lsa navbat %3."_s.arg(left).arg(
        m_queue.dry_run ? u"QURUQ REJIM (Play'ga nashr qilinmaydi)"_s : u"HAQIQIY NASHR"_s,
        m_queue.stop_on_failure ? u"to'xtaydi"_s : u"keyingisiga o'tadi"_s));
    _schedule();
}

void QueueRunner::_schedule()
{
    // One step a turn: the front end handles what came meanwhile first.
    std::weak_ptr<bool> alive = m_alive;
    m_host.later([this, alive] {
        if (const auto still = alive.lock(); still && *still)
            _step();
    });
}

void QueueRunner::_step()
{
    if (!m_running || m_abandoned)
        return;
    const auto next = m_queue.next();
    if (!next) {
        _finish();
        return;
    }
    const int row = next->row;
    const QueueRow& r = m_queue.rows[size_t(row)];
    const std::optional<AppInfo> app = m_host.app_of(r.app_key);
    if (!app) {
        m_host.log(u"[XATO] %1: ilova skanerda topilmadi (%2)"_s.arg(r.app_name, r.app_key));
        _keep([&] { m_queue.fail(row, u"Ilova skanerda topilmadi: "_s + r.app_key); });
        _schedule();
        return;
    }
    if (m_header_row != row) {
        m_header_row = row;
        m_host.log(u"[NAVBAT] ━━━ %1 / %2 · %3 (%4) · %5 -> %6 · %7 ━━━"_s.arg(row + 1)
                       .arg(m_queue.rows.size())
                       .arg(r.app_name, r.package, r.current.text(), r.target.text(), r.track));
    }
    switch (next->step) {
    case QueueStep::WriteVersion:
        _write(row, *app);
        break;
    case QueueStep::Build:
        _build(row, *app);
        break;
    case QueueStep::Upload:
        _upload(row, *app);
        break;
    }
}

void QueueRunner::_write(int row, const AppInfo& app)
{
    m_row = row;
    m_host.step(row, u"versiya"_s);
    _keep([&] { m_queue.begin(row, QueueStep::WriteVersion); });
    // The write is synced to the disk, which on a busy disk takes long: off the front end.
    struct Write {
        AppInfo app;
        Version target;
        QString path;
        QString error;
    };
    auto job = std::make_shared<Write>(Write { app, m_queue.rows[size_t(row)].target, {}, {} });
    std::weak_ptr<bool> alive = m_alive;
    m_host.off_thread(
        FlowHost::Work::Write,
        [job](const FlowHost::Reporter&) {
            try {
                job->path = write_version(job->app, job->target);
                const Version back = read_version(job->app);
                if (back != job->target)
                    job->error = u"Yozilgan versiya %1 bo'lib o'qiladi, %2 emas"_s.arg(back.text(), job->target.text());
            } catch (const std::exception& e) {
                job->error = QString::fromUtf8(e.what());
            }
        },
        [this, alive, job, row] {
            if (const auto still = alive.lock(); !still || !*still || m_abandoned)
                return;
            if (!job->error.isEmpty()) {
                m_host.log(u"[XATO] %1: "_s.arg(job->app.name) + job->error);
                _keep([&] { m_queue.version_failed(row, job->error); });
                _schedule();
                return;
            }
            m_host.log(version_written_line(job->app, job->target, job->path));
            m_host.version_written(job->app);
            _keep([&] { m_queue.version_written(row); });
            _schedule();
        });
}

void QueueRunner::_build(int row, const AppInfo& app)
{
    m_row = row;
    m_host.step(row, u"build"_s);
    _keep([&] { m_queue.begin(row, QueueStep::Build); });
    m_refusal.clear();
    m_flow = ReleaseFlow::create(*this, m_settings, m_store);
    m_flow->set_confirmed(true);
    m_flow->build(app, { m_queue.rows[size_t(row)].fmt, false, u"QueueRunner"_s });
    if (m_flow->end() == FlowEnd::Refused || m_flow->end() == FlowEnd::Declined)
        _refused(row, app);
}

void QueueRunner::_upload(int row, const AppInfo& app)
{
    m_row = row;
    m_host.step(row, m_queue.dry_run ? u"quruq sinov"_s : u"yuklash"_s);
    UploadRequest request = queue_upload_request(m_queue.rows[size_t(row)], app, m_queue.dry_run);
    // A bundle built before a restart has no known start: its files go as found.
    if (const auto built = m_built_since.find(row); built != m_built_since.end())
        request.built_since = built->second;
    _keep([&] { m_queue.begin(row, QueueStep::Upload); });
    m_refusal.clear();
    m_flow = ReleaseFlow::create(*this, m_settings, m_store);
    m_flow->set_confirmed(true);
    m_flow->upload(request, m_host.service_account());
    if (m_flow->end() == FlowEnd::Refused || m_flow->end() == FlowEnd::Declined)
        _refused(row, app);
}

void QueueRunner::_refused(int row, const AppInfo& app)
{
    m_host.log(u"[XATO] %1: "_s.arg(app.name) + m_refusal);
    _keep([&] { m_queue.fail(row, m_refusal); });
    _schedule();
}

void QueueRunner::stop()
{
    if (!m_running || m_stop_requested)
        return;
    m_stop_requested = true;
    m_host.log(u"[BEKOR] Navbat to'xtatilmoqda — joriy qadamdan keyin tugaydi."_s);
    _keep([this] { m_queue.stop(); });
    if (m_flow && m_flow->stage() == ReleaseFlow::Stage::Building)
        m_flow->cancel();
}

void QueueRunner::_finish()
{
    m_running = false;
    int good = 0;
    for (const QueueRow& row : m_queue.rows)
        good += row.state == RowState::Published || row.state == RowState::DryRun ? 1 : 0;
    m_host.log(u"[NAVBAT] Navbat tugadi: %1 / %2 muvaffaqiyatli (%3)."_s.arg(good)
                   .arg(m_queue.rows.size())
                   .arg(m_queue.count_text()));
    if (!m_queue.kept_path().isEmpty() && m_keeper)
        _keep([this] { m_keeper->remove(m_queue.kept_path()); });
    _let_go();
    m_host.finished();
}

bool QueueRunner::ask(const QString& title, const QString& text)
{
    m_host.log(u"[NAVBAT] %1: %2"_s.arg(title, QString(text).replace(u'\n', u' ')));
    return true;
}

void QueueRunner::refuse(const Refusal& refusal)
{
    m_refusal = refusal.text;
}

FlowHost::Answer QueueRunner::confirm(ConfirmPlan&)
{
    return Answer::Yes;
}

void QueueRunner::log(const QString& line)
{
    m_host.log(line);
}

void QueueRunner::off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then)
{
    if (work == Work::Upload && m_keeper) {
        // No byte goes to Play before the kept state says the upload began: a program killed
        // during it must find the outcome unknown, never upload again.
        job = [keeper = m_keeper, job = std::move(job)](const Reporter& report) {
            keeper->flush();
            job(report);
        };
    }
    m_host.off_thread(work, std::move(job), std::move(then));
}

void QueueRunner::outcome(const FlowOutcome& outcome)
{
    const int row = m_row;
    if (outcome.kind == FlowOutcome::Kind::Built) {
        // Cut short by the front end going away: the kept state says the build did not end, so
        // that it runs again after a restart, and the history has nothing of it.
        if (m_host.closing() && !m_stop_requested) {
            m_flow->keep_out_of_history();
            return;
        }
        if (outcome.build.started)
            m_built_since[row] = *outcome.build.started;
        _keep([&] { m_queue.build_done(row, outcome.build); });
    } else if (outcome.kind == FlowOutcome::Kind::Uploaded) {
        if (outcome.ok) {
            _keep([&] { m_queue.upload_done(row, outcome.publish.result); });
        } else {
            m_host.log(u"[XATO] "_s + outcome.publish.text);
            const std::optional<QString> url
                = outcome.unknown ? std::optional<QString>(outcome.publish.console_url) : std::nullopt;
            _keep([&] { m_queue.upload_failed(row, outcome.publish.text, url); });
        }
    }
    // The history entry follows this; the next step waits for the host's next turn.
    _schedule();
}

} // namespace ferrowick::core

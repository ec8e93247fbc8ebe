// SPDX-License-Identifier: MIT
// The release queue in the window: choosing the apps, confirming, running them one after the
// other through the window's workers, stopping, the summary and going on after a restart.
#include "ui/main_window_queue.h"

#include "ui/guard.h"
#include "ui/main_window.h"
#include "ui/prompt.h"
#include "ui/queue_dialogs.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

QBoxLayout* _layout_holding(QLayout* layout, QWidget* widget)
{
    if (!layout)
        return nullptr;
    if (layout->indexOf(widget) >= 0)
        return qobject_cast<QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i)
        if (QBoxLayout* found = _layout_holding(layout->itemAt(i)->layout(), widget))
            return found;
    return nullptr;
}

} // namespace

QueueRun::QueueRun(MainWindow& window)
    : QObject(&window)
    , m_window(window)
    , m_keeper(std::make_unique<core::QueueKeeper>())
{
    QTableWidget* table = window.table;
    m_table = table;
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);

    act_queue = new QAction(u"Navbat..."_s, this);
    // A tool button drops a trailing "..." from the text unless it is told the text itself.
    act_queue->setIconText(u"Navbat..."_s);
    act_queue->setObjectName(u"act_queue"_s);
    act_queue->setToolTip(u"Jadvalda tanlangan ilovalarni birin-ketin reliz qilish (Ctrl/Shift bilan bir "
                          u"nechtasini tanlang)."_s);
    connect(act_queue, &QAction::triggered, this, guarded("Navbat", [this] { open_dialog(); }));
    if (auto* bar = window.findChild<QToolBar*>(u"toolbar"_s)) {
        const QList<QAction*> actions = bar->actions();
        // Beside the scan, before the first separator.
        bar->insertAction(actions.size() > 1 ? actions.at(1) : nullptr, act_queue);
    }

    act_select_shown = new QAction(u"Ko'rinayotganlarning hammasini tanlash"_s, table);
    act_select_shown->setObjectName(u"act_select_shown"_s);
    act_select_shown->setShortcut(QKeySequence::SelectAll);
    act_select_shown->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(act_select_shown, &QAction::triggered, this,
        guarded("Ko'rinayotganlarni tanlash", [this] { select_all_shown(); }));
    table->addAction(act_select_shown);
    // The table's own Ctrl+A would select the rows that the filter hides as well.
    table->installEventFilter(this);
    table->addAction(act_queue);
    table->setContextMenuPolicy(Qt::ActionsContextMenu);

    btn_stop = new QPushButton(u"To'xtatish"_s);
    btn_stop->setObjectName(u"btn_queue_stop"_s);
    btn_stop->setToolTip(u"Joriy build to'xtatiladi va navbat shu yerda tugaydi."_s);
    btn_stop->setProperty("danger", true);
    btn_stop->hide();
    connect(btn_stop, &QPushButton::clicked, this, guarded("Navbatni to'xtatish", [this] { stop(); }));
    QWidget* holder = window.progress->parentWidget();
    if (QBoxLayout* header = _layout_holding(holder ? holder->layout() : nullptr, window.progress))
        header->insertWidget(header->indexOf(window.progress) + 1, btn_stop);
    // The release panel's own stop button ends the queue as well.
    connect(window.btn_cancel, &QPushButton::clicked, this, guarded("Navbatni to'xtatish", [this] {
        if (m_running)
            stop();
    }));

    m_watched_window = &window;
    window.installEventFilter(this);
}

QueueRun::~QueueRun()
{
    // A version write under way finishes first; the keeper then writes what it was given.
    if (m_write_thread)
        m_write_thread->wait();
}

void QueueRun::select_all_shown()
{
    QTableWidget* table = m_window.table;
    QItemSelection selection;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r))
            selection.select(table->model()->index(r, 0), table->model()->index(r, table->columnCount() - 1));
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void QueueRun::open_dialog()
{
    if (m_running)
        return;
    QList<int> rows;
    for (const QModelIndex& index : m_window.table->selectionModel()->selectedRows())
        if (!m_window.table->isRowHidden(index.row()) && index.row() < int(m_window.apps.size()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        prompt::information(&m_window, u"Navbat"_s,
            u"Navbat uchun jadvaldan ilovalarni tanlang: Ctrl yoki Shift bilan bir nechtasini, Ctrl+A bilan "
            u"ko'rinayotganlarning hammasini."_s);
        return;
    }
    // One queue is kept at a time: a new one would replace one that waits to go on.
    m_keeper->flush();
    if (QFileInfo::exists(core::ReleaseQueue::default_path())
        && !prompt::question(&m_window, u"Navbat"_s,
            u"Oldingi navbat oxiriga yetmagan va keyingi ochilishda davom ettirish uchun saqlab qo'yilgan. Uni "
            u"yopib, yangi navbat tuzilsinmi?"_s))
        return;
    std::vector<core::AppInfo> chosen;
    for (int r : rows)
        chosen.push_back(m_window.apps[size_t(r)]);
    QueueDefaults defaults;
    defaults.track = m_window.cb_track->currentData().toString();
    defaults.fmt = m_window._fmt();
    defaults.dry_run = m_window.cb_dry->isChecked();
    // The queue's rows take whole percents.
    if (const std::optional<double> fraction = m_window.rollout.fraction())
        defaults.rollout = std::clamp(int(std::lround(*fraction * 100.0)), 1, 99);

    QueueDialog dialog(std::move(chosen), m_window.settings, m_window.store, defaults, &m_window);
    if (prompt::exec(dialog) != QDialog::Accepted || dialog.checking())
        return;
    core::ReleaseQueue chosen_queue = dialog.queue();
    if (!chosen_queue.problems().isEmpty() || chosen_queue.rows.empty()) {
        prompt::warning(&m_window, u"Navbat"_s,
            u"Navbat boshlanmadi — tekshiruvda muammo bor:\n\n"_s + core::bullets(chosen_queue.problems()));
        return;
    }
    _confirm_and_run(std::move(chosen_queue), true);
}

void QueueRun::_confirm_and_run(core::ReleaseQueue chosen, bool fresh)
{
    {
        QueueConfirmDialog confirm(core::queue_plan(chosen, m_window.settings), &m_window);
        if (prompt::exec(confirm) != QDialog::Accepted) {
            m_window.log(u"[NAVBAT] Foydalanuvchi bekor qildi — hech nima boshlanmadi."_s);
            return;
        }
    }
    queue = std::move(chosen);
    if (fresh) {
        queue.started = QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
        queue.developer_id = m_window.settings.developer_id;
        queue.keep_at(core::ReleaseQueue::default_path());
    }
    queue.keep_through(m_keeper.get());
    _keep_safely([this] { queue.keep(); });
    _run();
}

void QueueRun::_run()
{
    m_running = true;
    m_stop_requested = false;
    m_closing = false;
    m_header_row = -1;
    _busy(true);
    const int left = int(queue.rows.size()) - queue.finished_count();
    m_window.log(u"[NAVBAT] %1 ta ilova navbatda — %2; xato bo'lsa navbat %3."_s.arg(left).arg(
        queue.dry_run ? u"QURUQ REJIM (Play'ga nashr qilinmaydi)"_s : u"HAQIQIY NASHR"_s,
        queue.stop_on_failure ? u"to'xtaydi"_s : u"keyingisiga o'tadi"_s));
    _schedule_step();
}

void QueueRun::_schedule_step()
{
    // One step a turn of the event loop: the window handles what came meanwhile first.
    QTimer::singleShot(0, this, &QueueRun::_step);
}

core::AppInfo* QueueRun::_app(const QString& key)
{
    for (core::AppInfo& app : m_window.apps)
        if (app.key == key)
            return &app;
    return nullptr;
}

void QueueRun::_keep_safely(const std::function<void()>& change)
{
    QStringList errors;
    try {
        change();
    } catch (const std::exception& e) {
        errors << QString::fromUtf8(e.what());
    }
    errors << m_keeper->take_errors();
    // The queue goes on; only going on after a restart is at risk.
    for (const QString& error : std::as_const(errors))
        m_window.log(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
}

void QueueRun::_show_step(int row, const QString& step)
{
    const int total = int(queue.rows.size());
    QProgressBar* bar = m_window.progress;
    bar->setRange(0, total);
    bar->setValue(queue.finished_count());
    bar->setFormat(u"%1 / %2 · %3"_s.arg(row + 1).arg(total).arg(step));
    m_window.statusBar()->showMessage(
        u"Navbat %1 / %2: %3 — %4"_s.arg(row + 1).arg(total).arg(queue.rows[size_t(row)].app_name, step));
}

void QueueRun::_step()
{
    if (!m_running || m_closing)
        return;
    const auto next = queue.next();
    if (!next) {
        _finish();
        return;
    }
    const int row = next->row;
    const core::QueueRow& r = queue.rows[size_t(row)];
    core::AppInfo* app = _app(r.app_key);
    if (!app) {
        m_window.log(u"[XATO] %1: ilova skanerda topilmadi (%2)"_s.arg(r.app_name, r.app_key));
        _keep_safely([&] { queue.fail(row, u"Ilova skanerda topilmadi: "_s + r.app_key); });
        _schedule_step();
        return;
    }
    if (m_header_row != row) {
        m_header_row = row;
        m_window.log(u"[NAVBAT] ━━━ %1 / %2 · %3 (%4) · %5 -> %6 · %7 ━━━"_s.arg(row + 1)
                         .arg(queue.rows.size())
                         .arg(r.app_name, r.package, r.current.text(), r.target.text(), r.track));
    }
    switch (next->step) {
    case core::QueueStep::WriteVersion:
        _write(row, *app);
        break;
    case core::QueueStep::Build:
        _build(row, *app);
        break;
    case core::QueueStep::Upload:
        _upload(row, *app);
        break;
    }
}

void QueueRun::_write(int row, const core::AppInfo& app)
{
    _show_step(row, u"versiya"_s);
    _keep_safely([&] { queue.begin(row, core::QueueStep::WriteVersion); });
    // The write is synced to the disk, which on a busy disk takes long: a thread of its own.
    struct Write {
        core::AppInfo app;
        core::Version target;
        QString path;
        QString error;
    };
    auto job = std::make_shared<Write>(Write { app, queue.rows[size_t(row)].target, {}, {} });
    QThread* thread = QThread::create([job] {
        try {
            job->path = core::write_version(job->app, job->target);
            const core::Version back = core::read_version(job->app);
            if (back != job->target)
                job->error = u"Yozilgan versiya %1 bo'lib o'qiladi, %2 emas"_s.arg(back.text(), job->target.text());
        } catch (const std::exception& e) {
            job->error = QString::fromUtf8(e.what());
        }
    });
    m_window._track(thread);
    connect(thread, &QThread::finished, &m_window, guarded("Navbat: versiya", [this, job, row] {
        if (m_closing)
            return;
        if (!job->error.isEmpty()) {
            m_window.log(u"[XATO] %1: "_s.arg(job->app.name) + job->error);
            _keep_safely([&] { queue.version_failed(row, job->error); });
            _schedule_step();
            return;
        }
        m_window.log(u"[VERSIYA] %1: %2 -> %3"_s.arg(job->app.name, job->target.text(), job->path));
        for (int r = 0; r < int(m_window.apps.size()); ++r) {
            core::AppInfo& listed = m_window.apps[size_t(r)];
            if (listed.key != job->app.key)
                continue;
            listed.version_name = job->app.version_name;
            listed.version_code = job->app.version_code;
            if (r < m_window.table->rowCount() && m_window.table->item(r, C_VER))
                m_window.table->item(r, C_VER)->setText(listed.version_full());
        }
        if (m_window.current && m_window.current->key == job->app.key) {
            m_window.current->version_name = job->app.version_name;
            m_window.current->version_code = job->app.version_code;
            m_wrote_current = true;
        }
        _keep_safely([&] { queue.version_written(row); });
        _schedule_step();
    }));
    m_write_thread = thread;
    thread->start();
}

bool QueueRun::ask(const QString& title, const QString& text)
{
    m_window.log(u"[NAVBAT] %1: %2"_s.arg(title, QString(text).replace(u'\n', u' ')));
    return true;
}

void QueueRun::refuse(const core::Refusal& refusal)
{
    m_refusal = refusal.text;
}

core::FlowHost::Answer QueueRun::confirm(core::ConfirmPlan&)
{
    return Answer::Yes;
}

void QueueRun::log(const QString& line)
{
    m_window.log(line);
}

void QueueRun::off_thread(Work work, std::function<void(const Reporter&)> job, std::function<void()> then)
{
    FlowWorker* worker = m_window._start_worker(work, std::move(job), std::move(then));
    if (work == Work::Build)
        m_window.btn_cancel->setEnabled(true);
    if (work == Work::Upload) {
        const int row = m_flow_row;
        const QString step = queue.dry_run ? u"quruq sinov"_s : u"yuklash"_s;
        connect(worker, &FlowWorker::progress, &m_window, guarded("Navbat: yuklash", [this, row, step](int percent) {
            _show_step(row, u"%1 %2%"_s.arg(step).arg(percent));
        }));
    }
}

void QueueRun::outcome(const core::FlowOutcome& outcome)
{
    const int row = m_flow_row;
    if (outcome.kind == core::FlowOutcome::Kind::Built) {
        m_window.btn_cancel->setEnabled(false);
        // Cancelled by closing the window: the kept state says the build did not end, so that
        // it runs again after a restart, and the history has nothing of it.
        if (m_window.m_closing && !m_stop_requested) {
            m_flow->keep_out_of_history();
            return;
        }
        _keep_safely([&] { queue.build_done(row, outcome.build); });
    } else if (outcome.kind == core::FlowOutcome::Kind::Uploaded) {
        if (outcome.ok) {
            _keep_safely([&] { queue.upload_done(row, outcome.publish.result); });
        } else {
            m_window.log(u"[XATO] "_s + outcome.publish.text);
            const std::optional<QString> url
                = outcome.unknown ? std::optional<QString>(outcome.publish.console_url) : std::nullopt;
            _keep_safely([&] { queue.upload_failed(row, outcome.publish.text, url); });
        }
    }
    // The history entry follows this; the next step waits for the next turn of the event loop.
    _schedule_step();
}

void QueueRun::_refused(int row, const core::AppInfo& app)
{
    m_window.log(u"[XATO] %1: "_s.arg(app.name) + m_refusal);
    _keep_safely([&] { queue.fail(row, m_refusal); });
    _schedule_step();
}

void QueueRun::_build(int row, const core::AppInfo& app)
{
    _show_step(row, u"build"_s);
    _keep_safely([&] { queue.begin(row, core::QueueStep::Build); });
    m_flow_row = row;
    m_refusal.clear();
    m_flow = m_window._new_flow(this);
    m_flow->set_confirmed(true);
    m_flow->build(app, { queue.rows[size_t(row)].fmt, false, u"QueueRun"_s });
    if (m_flow->end() == core::FlowEnd::Refused || m_flow->end() == core::FlowEnd::Declined)
        _refused(row, app);
}

void QueueRun::_upload(int row, const core::AppInfo& app)
{
    const core::QueueRow& r = queue.rows[size_t(row)];
    _show_step(row, queue.dry_run ? u"quruq sinov"_s : u"yuklash"_s);
    const core::UploadRequest request = core::queue_upload_request(r, app, queue.dry_run);
    _keep_safely([&] { queue.begin(row, core::QueueStep::Upload); });
    m_flow_row = row;
    m_refusal.clear();
    m_flow = m_window._new_flow(this);
    m_flow->set_confirmed(true);
    m_flow->upload(request, m_window._stored_service_account());
    if (m_flow->end() == core::FlowEnd::Refused || m_flow->end() == core::FlowEnd::Declined)
        _refused(row, app);
}

void QueueRun::stop()
{
    if (!m_running || m_stop_requested)
        return;
    m_stop_requested = true;
    m_window.log(u"[BEKOR] Navbat to'xtatilmoqda — joriy qadamdan keyin tugaydi."_s);
    btn_stop->setEnabled(false);
    _keep_safely([this] { queue.stop(); });
    if (m_flow && m_flow->stage() == core::ReleaseFlow::Stage::Building)
        m_flow->cancel();
}

void QueueRun::_busy(bool on)
{
    m_window.table->setEnabled(!on);
    act_queue->setEnabled(!on);
    act_select_shown->setEnabled(!on);
    if (on) {
        for (QWidget* widget : std::initializer_list<QWidget*> { m_window.btn_write_ver, m_window.btn_build,
                 m_window.btn_build_upload, m_window.btn_upload_existing, m_window.btn_verify, m_window.ed_name,
                 m_window.ed_code, m_window.whatsnew })
            widget->setEnabled(false);
        for (QPushButton* bump : m_window.btn_bumps)
            bump->setEnabled(false);
        m_window.progress->show();
    } else {
        for (QPushButton* bump : m_window.btn_bumps)
            bump->setEnabled(true);
        m_window.btn_cancel->setEnabled(false);
        m_window.progress->hide();
        m_window.progress->setRange(0, 100);
        m_window.progress->setFormat(u"%p%"_s);
        // The panel is not shown again: that would reload the notes from disk over what the
        // editor holds. Only a version that the queue wrote replaces the fields.
        if (m_wrote_current && m_window.current) {
            m_window.ed_name->setText(m_window.current->version_name);
            m_window.ed_code->setText(QString::number(m_window.current->version_code));
        }
        m_wrote_current = false;
        m_window._set_enabled(m_window.current.has_value());
    }
    btn_stop->setVisible(on);
    btn_stop->setEnabled(on);
}

void QueueRun::_finish()
{
    m_running = false;
    _busy(false);
    int good = 0;
    for (const core::QueueRow& row : queue.rows)
        good += row.state == core::RowState::Published || row.state == core::RowState::DryRun ? 1 : 0;
    m_window.log(u"[NAVBAT] Navbat tugadi: %1 / %2 muvaffaqiyatli."_s.arg(good).arg(queue.rows.size()));
    m_window.statusBar()->showMessage(u"Navbat tugadi: %1 / %2"_s.arg(good).arg(queue.rows.size()));
    if (!queue.kept_path().isEmpty())
        _keep_safely([this] { m_keeper->remove(queue.kept_path()); });
    {
        QueueSummaryDialog summary(queue, false, &m_window);
        prompt::exec(summary);
    }
    // The version files and the git states changed.
    m_window.start_scan();
}

void QueueRun::after_scan()
{
    if (m_offered || m_running)
        return;
    m_offered = true;
    QString problem;
    std::optional<core::ReleaseQueue> kept;
    try {
        kept = core::ReleaseQueue::load(core::ReleaseQueue::default_path(), &problem);
    } catch (const std::exception& e) {
        problem = QString::fromUtf8(e.what());
    }
    if (!problem.isEmpty())
        m_window.log(u"[NAVBAT] "_s + problem);
    if (!kept)
        return;
    kept->keep_through(m_keeper.get());

    QStringList changes;
    _keep_safely([&] {
        changes = kept->resume([this](const QString& key) -> std::optional<core::Version> {
            const core::AppInfo* app = _app(key);
            if (!app)
                return std::nullopt;
            try {
                return core::read_version(*app);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    });
    for (const QString& change : std::as_const(changes))
        m_window.log(u"[NAVBAT] "_s + change);

    int answer = QDialog::Rejected;
    {
        QueueSummaryDialog dialog(*kept, true, &m_window);
        answer = prompt::exec(dialog);
    }
    if (answer == QueueSummaryDialog::FORGET) {
        _keep_safely([&] { m_keeper->remove(kept->kept_path()); });
        m_window.log(u"[NAVBAT] Yakunlanmagan navbat yopildi; qolgan ilovalar reliz qilinmadi."_s);
        return;
    }
    if (answer != QDialog::Accepted || kept->finished() || kept->stopped())
        return;

    // What was not started is checked again: the projects may have changed since.
    for (int i = 0; i < int(kept->rows.size()); ++i) {
        core::QueueRow& row = kept->rows[size_t(i)];
        if (row.state != core::RowState::Waiting)
            continue;
        const core::AppInfo* app = _app(row.app_key);
        const QStringList problems = app ? core::check_row(row, *app, std::nullopt, m_window.settings, &m_window.store)
                                         : QStringList { u"Ilova skanerda topilmadi: "_s + row.app_key };
        if (!problems.isEmpty()) {
            m_window.log(u"[NAVBAT] %1: "_s.arg(row.app_name) + problems.first());
            _keep_safely([&] { kept->fail(i, problems.first()); });
        }
    }
    if (kept->next())
        _confirm_and_run(std::move(*kept), false);
}

bool QueueRun::eventFilter(QObject* watched, QEvent* event)
{
    // Only the pointers kept at construction are looked at first: the filter also sees the
    // events of a window that is being destroyed.
    if (watched == m_table && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll)) {
        if (event->type() == QEvent::KeyPress && m_window.table->isEnabled())
            select_all_shown();
        event->accept();
        return true;
    }
    // A close while a worker runs is the window's own rule; between two steps of a queue no
    // worker runs, and the queue asks itself.
    if (watched == m_watched_window && event->type() == QEvent::Close && m_running
        && !m_window._building() && !m_window._uploading()) {
        if (!prompt::question(&m_window, u"Navbat ketmoqda"_s,
                u"Navbat hali tugamadi. Baribir yopilsinmi? Qolgan ilovalarni keyingi ochilishda davom ettirish "
                u"mumkin."_s)) {
            event->ignore();
            return true;
        }
        m_closing = true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ferrowick::ui

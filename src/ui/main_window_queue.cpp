// SPDX-License-Identifier: MIT
// The release queue in the window: choosing the apps, confirming, running them one after the
// other through the window's workers, stopping, the summary and going on after a restart.
#include "ui/main_window_queue.h"

#include "ui/guard.h"
#include "ui/main_window.h"
#include "ui/prompt.h"
#include "ui/queue_dialogs.h"
#include "ui/release_panel.h"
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
#include <QScopeGuard>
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
    , m_runner(std::make_unique<core::QueueRunner>(static_cast<core::QueueHost&>(*this), window.settings(), &window.store(), m_keeper.get()))
{
    QTableWidget* table = window.table();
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
    QWidget* holder = window.progress()->parentWidget();
    if (QBoxLayout* header = _layout_holding(holder ? holder->layout() : nullptr, window.progress()))
        header->insertWidget(header->indexOf(window.progress()) + 1, btn_stop);
    // The release panel's own stop button ends the queue as well.
    connect(window.panel()->btn_cancel, &QPushButton::clicked, this, guarded("Navbatni to'xtatish", [this] {
        if (m_runner->running())
            stop();
    }));

    m_watched_window = &window;
    window.installEventFilter(this);
}

QueueRun::~QueueRun()
{
    m_runner->abandon();
    // A version write under way finishes first; the keeper then writes what it was given.
    if (m_write_thread)
        m_write_thread->wait();
}

bool QueueRun::running() const
{
    return m_runner->running();
}

const core::ReleaseQueue& QueueRun::queue() const
{
    return m_runner->queue();
}

void QueueRun::select_all_shown()
{
    QTableWidget* table = m_window.table();
    QItemSelection selection;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r))
            selection.select(table->model()->index(r, 0), table->model()->index(r, table->columnCount() - 1));
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void QueueRun::open_dialog()
{
    if (m_runner->running() || m_lock)
        return;
    QList<int> rows;
    for (const QModelIndex& index : m_window.table()->selectionModel()->selectedRows())
        if (!m_window.table()->isRowHidden(index.row()) && index.row() < int(m_window.apps().size()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        prompt::information(&m_window, u"Navbat"_s,
            u"Navbat uchun jadvaldan ilovalarni tanlang: Ctrl yoki Shift bilan bir nechtasini, Ctrl+A bilan "
            u"ko'rinayotganlarning hammasini."_s);
        return;
    }
    // One queue at a time, the other programs on this data folder included.
    if (const std::optional<QString> refusal = _take_lock()) {
        prompt::warning(&m_window, u"Navbat"_s, *refusal);
        return;
    }
    const auto let_go = qScopeGuard([this] { _let_go(); });
    // One queue is kept at a time: a new one would replace one that waits to go on.
    m_keeper->flush();
    if (QFileInfo::exists(core::ReleaseQueue::default_path())
        && !prompt::question(&m_window, u"Navbat"_s,
            u"Oldingi navbat oxiriga yetmagan va keyingi ochilishda davom ettirish uchun saqlab qo'yilgan. Uni "
            u"yopib, yangi navbat tuzilsinmi?"_s))
        return;
    std::vector<core::AppInfo> chosen;
    for (int r : rows)
        chosen.push_back(m_window.apps()[size_t(r)]);
    QueueDefaults defaults;
    defaults.track = m_window.panel()->cb_track->currentData().toString();
    defaults.fmt = m_window.build_format();
    defaults.dry_run = m_window.panel()->cb_dry->isChecked();
    // The queue's rows take whole percents.
    if (const std::optional<double> fraction = m_window.panel()->rollout.fraction())
        defaults.rollout = std::clamp(int(std::lround(*fraction * 100.0)), 1, 99);

    QueueDialog dialog(std::move(chosen), m_window.settings(), m_window.store(), defaults, &m_window);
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
        QueueConfirmDialog confirm(core::queue_plan(chosen, m_window.settings()), &m_window);
        if (prompt::exec(confirm) != QDialog::Accepted) {
            m_window.log(u"[NAVBAT] Foydalanuvchi bekor qildi — hech nima boshlanmadi."_s);
            _let_go();
            return;
        }
    }
    if (const std::optional<QString> refusal = _take_lock()) {
        prompt::warning(&m_window, u"Navbat"_s, *refusal);
        return;
    }
    if (fresh) {
        chosen.started = QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
        chosen.developer_id = m_window.settings().developer_id;
        chosen.keep_at(core::ReleaseQueue::default_path());
    }
    m_closing = false;
    core::QueueLock lock = std::move(*m_lock);
    m_lock.reset();
    m_runner->start(std::move(chosen), std::move(lock));
    _busy(true);
}

std::optional<QString> QueueRun::_take_lock()
{
    if (m_lock)
        return std::nullopt;
    try {
        m_lock.emplace();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

void QueueRun::_let_go()
{
    if (!m_lock)
        return;
    m_keeper->let_go(std::move(*m_lock));
    m_lock.reset();
}

void QueueRun::_keep_safely(const std::function<void()>& change)
{
    // The queue goes on; only going on after a restart is at risk.
    for (const QString& error : core::keep_errors(m_keeper.get(), change))
        m_window.log(u"[XATO] Navbat holatini saqlab bo'lmadi: "_s + error);
}

void QueueRun::step(int row, const QString& what)
{
    const core::ReleaseQueue& queue = m_runner->queue();
    const int total = int(queue.rows.size());
    QProgressBar* bar = m_window.progress();
    bar->setRange(0, total);
    bar->setValue(queue.finished_count());
    bar->setFormat(u"%1 / %2 · %3"_s.arg(row + 1).arg(total).arg(what));
    m_window.statusBar()->showMessage(
        u"Navbat %1 / %2: %3 — %4"_s.arg(row + 1).arg(total).arg(queue.rows[size_t(row)].app_name, what));
}

void QueueRun::log(const QString& line)
{
    m_window.log(line);
}

void QueueRun::later(std::function<void()> next)
{
    QTimer::singleShot(0, this, guarded("Navbat", std::move(next)));
}

std::optional<core::AppInfo> QueueRun::app_of(const QString& key)
{
    if (const core::AppInfo* app = m_window.apps().find(key))
        return *app;
    return std::nullopt;
}

std::optional<QString> QueueRun::service_account()
{
    return m_window.stored_service_account();
}

bool QueueRun::closing() const
{
    return m_closing || m_window.closing();
}

void QueueRun::off_thread(core::FlowHost::Work work, std::function<void(const core::FlowHost::Reporter&)> job,
    std::function<void()> then)
{
    FlowWorker* worker = m_window.start_worker(work, std::move(job), std::move(then));
    if (work == core::FlowHost::Work::Write)
        m_write_thread = worker;
    if (work == core::FlowHost::Work::Build)
        m_window.apply_busy_state();
    if (work == core::FlowHost::Work::Upload) {
        const int row = m_runner->row();
        const QString what = m_runner->queue().dry_run ? u"quruq sinov"_s : u"yuklash"_s;
        connect(worker, &FlowWorker::progress, &m_window,
            guarded("Navbat: yuklash", [this, row, what](int percent) { step(row, u"%1 %2%"_s.arg(what).arg(percent)); }));
    }
}

void QueueRun::version_written(const core::AppInfo& written)
{
    m_window.version_written(written);
    if (m_window.current() && m_window.current()->key == written.key)
        m_wrote_current = true;
}

void QueueRun::stop()
{
    if (!m_runner->running() || m_runner->stopping())
        return;
    btn_stop->setEnabled(false);
    m_runner->stop();
}

void QueueRun::_busy(bool on)
{
    act_queue->setEnabled(!on);
    act_select_shown->setEnabled(!on);
    btn_stop->setVisible(on);
    btn_stop->setEnabled(on);
    // One "To'xtatish" while the queue runs: its own, beside the queue's progress.
    m_window.panel()->btn_cancel->setVisible(!on);
    if (!on) {
        // The panel is not shown again: that would reload the notes from disk over what the
        // editor holds. Only a version that the queue wrote replaces the fields.
        if (m_wrote_current && m_window.current()) {
            m_window.panel()->ed_name->setText(m_window.current()->version_name);
            m_window.panel()->ed_code->setText(QString::number(m_window.current()->version_code));
        }
        m_wrote_current = false;
        m_window.set_panel_enabled(m_window.current().has_value());
    }
    // The window's widgets are the window's to set, for every flow.
    m_window.apply_busy_state();
}

void QueueRun::finished()
{
    _busy(false);
    const core::ReleaseQueue& queue = m_runner->queue();
    m_window.statusBar()->showMessage(u"Navbat tugadi: "_s + queue.count_text());
    {
        QueueSummaryDialog summary(queue, false, &m_window);
        prompt::exec(summary);
    }
    // The version files and the git states changed.
    m_window.start_scan();
}

void QueueRun::after_scan()
{
    if (m_offered || m_runner->running() || m_lock)
        return;
    if (!QFileInfo::exists(core::ReleaseQueue::default_path())) {
        m_offered = true;
        return;
    }
    // A queue that another program runs right now is its own: it is not offered, and a later
    // scan looks again.
    if (const std::optional<QString> refusal = _take_lock()) {
        m_window.log(u"[NAVBAT] Yakunlanmagan navbat taklif qilinmaydi — "_s + *refusal);
        return;
    }
    m_offered = true;
    const auto let_go = qScopeGuard([this] { _let_go(); });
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
            const core::AppInfo* app = m_window.apps().find(key);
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
        const core::AppInfo* app = m_window.apps().find(row.app_key);
        const QStringList problems = app ? core::check_row(row, *app, std::nullopt, m_window.settings(), &m_window.store())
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
        if (event->type() == QEvent::KeyPress && m_window.table()->isEnabled())
            select_all_shown();
        event->accept();
        return true;
    }
    // A close while a worker runs is the window's own rule; between two steps of a queue no
    // worker runs, and the queue asks itself.
    if (watched == m_watched_window && event->type() == QEvent::Close && m_runner->running()
        && !m_window.building() && !m_window.uploading()) {
        if (!prompt::question(&m_window, u"Navbat ketmoqda"_s,
                u"Navbat hali tugamadi. Baribir yopilsinmi? Qolgan ilovalarni keyingi ochilishda davom ettirish "
                u"mumkin."_s)) {
            event->ignore();
            return true;
        }
        m_closing = true;
        m_runner->abandon();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
#include "ui/main_window.h"

#include "core/base/paths.h"
#include "ui/column_fit.h"
#include "ui/dialogs.h"
#include "ui/dialogs_listing.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/main_window_queue.h"
#include "ui/prompt.h"
#include "ui/release_panel.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"
#include "version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace ferrowick::ui {

namespace {

// Lines that arrive closer together than this are gathered and appended in one go.
constexpr int LOG_BATCH_MS = 40;
// At most this many lines are appended at once; the rest follow once the window has handled
// its events.
constexpr int LOG_FLUSH_LINES = 4000;

// The git cell of a row whose state the scan is still reading.
const QString GIT_READING = QStringLiteral("o'qilmoqda…");

QTableWidgetItem* _cell(const QString& text, const QString& tooltip, const std::optional<QString>& colour = {})
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(tooltip);
    if (colour)
        item->setForeground(QColor(*colour));
    return item;
}

// The first width of the table's side, at the window's first width; the panel takes the rest.
constexpr int LEFT_WIDTH = 780;
// The log's first share of the left side's height, until the user drags it.
constexpr double LOG_SHARE = 0.32;
constexpr int LOG_SAVE_MS = 600;

// Closing waits this long for all workers together, not for each in turn.
constexpr int CLOSE_WAIT_MS = 3000;

} // namespace

MainWindow::MainWindow(core::Settings& m_settings, core::SecretStore& m_store, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(m_settings)
    , m_store(m_store)
{
    setWindowTitle(QStringLiteral("%1 v%2").arg(QString::fromLatin1(APP_NAME), QString::fromLatin1(APP_VERSION)));
    // On a smaller screen the window takes the screen, not more.
    QSize size(1440, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    setStyleSheet(stylesheet());

    m_log_timer = new QTimer(this);
    m_log_timer->setSingleShot(true);
    m_log_timer->setInterval(LOG_BATCH_MS);
    connect(m_log_timer, &QTimer::timeout, this, &MainWindow::_flush_log);
    m_log_clock.start();

    _build_toolbar();
    _build_ui();
    m_queue_run = new QueueRun(*this);
    statusBar()->showMessage(QStringLiteral("Tayyor. Skanerlash uchun F5."));
}

MainWindow::~MainWindow()
{
    // Nothing of a worker may reach a window that is gone. A worker still running deletes itself
    // when its thread ends; the window gives all of them one moment together, and a build is
    // told to stop first.
    for (const auto& flow : _flows())
        if (flow->stage() == core::ReleaseFlow::Stage::Building)
            flow->cancel();
    for (const QPointer<QThread>& worker : std::as_const(m_workers))
        if (worker)
            worker->disconnect(this);
    const QDeadlineTimer deadline(CLOSE_WAIT_MS);
    for (const QPointer<QThread>& worker : std::as_const(m_workers))
        if (worker)
            worker->wait(deadline);
    // A build reads the shared secret store, which start-up destroys right after the window.
    // Cancelled, it ends its process tree, so this wait is short; the other workers hold copies
    // of all they use and may end on their own.
    for (const QPointer<QThread>& worker : std::as_const(m_workers))
        if (auto* flow_worker = qobject_cast<FlowWorker*>(worker.data());
            flow_worker && flow_worker->work == Work::Build)
            flow_worker->wait();
}

void MainWindow::_track(QThread* worker)
{
    m_workers.removeAll(nullptr);
    m_workers.append(worker);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

std::shared_ptr<core::ReleaseFlow> MainWindow::_new_flow(core::FlowHost* host)
{
    std::erase_if(m_flows, [](const auto& flow) { return flow->stage() == core::ReleaseFlow::Stage::Ended; });
    m_flows.push_back(core::ReleaseFlow::create(host ? *host : *this, m_settings, &m_store));
    return m_flows.back();
}

std::vector<std::shared_ptr<core::ReleaseFlow>> MainWindow::_flows() const
{
    std::vector<std::shared_ptr<core::ReleaseFlow>> flows = m_flows;
    if (m_queue_run && m_queue_run->flow())
        flows.push_back(m_queue_run->flow());
    return flows;
}

bool MainWindow::_any_flow(core::ReleaseFlow::Stage stage) const
{
    const auto flows = _flows();
    return std::any_of(flows.begin(), flows.end(), [stage](const auto& flow) { return flow->stage() == stage; });
}

bool MainWindow::_building() const
{
    return _any_flow(core::ReleaseFlow::Stage::Building);
}

bool MainWindow::_uploading() const
{
    return _any_flow(core::ReleaseFlow::Stage::Uploading);
}

FlowWorker* MainWindow::_start_worker(Work work, std::function<void(const Reporter&)> job, std::function<void()> then)
{
    auto* worker = new FlowWorker(work, std::move(job));
    switch (work) {
    case Work::Build:
        m_build_worker = worker;
        break;
    case Work::Upload:
        m_publish_worker = worker;
        break;
    case Work::Change:
        m_release_worker = worker;
        break;
    case Work::Read:
        m_verify_worker = worker;
        break;
    case Work::Write:
        break;
    }
    // The worker's lines wait in it until the log view takes them.
    m_log_sources.append(worker);
    connect(worker, &FlowWorker::lines_ready, this, &MainWindow::_schedule_log);
    // The flow goes on only when the thread has really ended, so that its buttons come back then.
    // Connected before _track's deleteLater, so that the worker is still there for its lines;
    // the flow's end may open dialogs, in whose event loops the worker may go.
    connect(worker, &QThread::finished, this, guarded("Natija", [this, worker, then = std::move(then)] {
        // Lines still gathered belong before the result.
        _gather_log();
        m_log_sources.removeAll(worker);
        _schedule_log();
        then();
        _apply_busy_state();
    }));
    _track(worker);
    worker->start();
    return worker;
}

MainWindow::KeyringWait::KeyringWait(MainWindow* window, bool writes)
    : m_window(window)
    , m_active(writes || !window->m_store.loaded())
{
    if (!m_active)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_previous = window->statusBar()->currentMessage();
    window->statusBar()->showMessage(
        QStringLiteral("Sirlar fayli ochilmoqda — tizim kalitlar omborini ochishni so'rashi mumkin..."));
    // The call below holds the GUI thread: paint the line now, not after it.
    window->statusBar()->repaint();
}

MainWindow::KeyringWait::~KeyringWait()
{
    if (!m_active)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_window->statusBar()->showMessage(m_previous);
}

bool MainWindow::_running(const QThread* worker)
{
    return worker && worker->isRunning();
}

void MainWindow::_refuse(const core::Refusal& refusal)
{
    if (refusal.heading.isEmpty()) {
        prompt::warning(this, refusal.title, refusal.text);
        return;
    }
    ErrorDialog dialog(refusal.title, refusal.text, refusal.heading, std::nullopt, this);
    prompt::exec(dialog);
}

void MainWindow::_load_secrets()
{
    const KeyringWait wait(this);
    (void)m_store.keys();
}

std::optional<QString> MainWindow::_stored_service_account()
{
    const KeyringWait wait(this);
    return core::stored_service_account(m_store);
}

void MainWindow::_build_toolbar()
{
    auto* bar = addToolBar(QStringLiteral("Asosiy"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMovable(false);

    m_act_scan = bar->addAction(QStringLiteral("Skanerlash (F5)"));
    m_act_scan->setShortcut(QKeySequence(Qt::Key_F5));
    connect(m_act_scan, &QAction::triggered, this, guarded("Skanerlash", [this] { start_scan(); }));
    bar->addSeparator();

    m_act_settings = bar->addAction(QStringLiteral("Sozlamalar"));
    connect(m_act_settings, &QAction::triggered, this, guarded("Sozlamalar", [this] { open_settings(); }));
    m_act_history = bar->addAction(QStringLiteral("Tarix"));
    connect(m_act_history, &QAction::triggered, this, guarded("Tarix", [this] {
        HistoryDialog dialog(this);
        prompt::exec(dialog);
    }));
    QAction* act_listing = bar->addAction(QStringLiteral("Do'kon sahifasi..."));
    act_listing->setObjectName(QStringLiteral("act_listing"));
    act_listing->setToolTip(QStringLiteral("Tanlangan ilovaning Play do'kon sahifasi: matnlar, Play bilan farqi, yuborish"));
    connect(act_listing, &QAction::triggered, this,
        guarded("Do'kon sahifasi", [this] {
            const bool busy = std::any_of(m_workers.begin(), m_workers.end(), [](const QPointer<QThread>& worker) {
                return worker && worker->isRunning();
            });
            open_listing_dialog(this, m_current, m_settings, m_store, busy);
        }));
    m_act_logs = bar->addAction(QStringLiteral("Loglar papkasi"));
    connect(m_act_logs, &QAction::triggered, this,
        guarded("Loglar papkasi", [] { prompt::open_url(QUrl::fromLocalFile(core::logs_dir())); }));
    bar->addSeparator();

    m_act_theme = bar->addAction(QString());
    m_act_theme->setToolTip(QStringLiteral("Light (och) va Dark (to'q) o'rtasida almashtirish. Tanlov saqlanadi."));
    connect(m_act_theme, &QAction::triggered, this, guarded("Mavzu", [this] { toggle_theme(); }));
    _update_theme_action();
    m_act_about = bar->addAction(QStringLiteral("Haqida"));
    connect(m_act_about, &QAction::triggered, this, guarded("Haqida", [this] { show_about(this, &m_store); }));
}

void MainWindow::_update_theme_action()
{
    m_act_theme->setText(T->is_dark ? QStringLiteral("Mavzu: Dark -> Light") : QStringLiteral("Mavzu: Light -> Dark"));
}

void MainWindow::_build_ui()
{
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("mainSplitter"));

    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(8, 8, 4, 4);
    auto* search_row = new QHBoxLayout;
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Qidirish: nom yoki applicationId..."));
    connect(m_search, &QLineEdit::textChanged, this, guarded("Qidirish", [this](const QString& text) { _filter(text); }));
    search_row->addWidget(m_search, 1);
    m_btn_scan = new QPushButton(QStringLiteral("Skanerlash"));
    m_btn_scan->setObjectName(QStringLiteral("btn_scan"));
    connect(m_btn_scan, &QPushButton::clicked, this, guarded("Skanerlash", [this] { start_scan(); }));
    search_row->addWidget(m_btn_scan);
    left_layout->addLayout(search_row);

    m_table = new QTableWidget(0, int(COLS.size()));
    m_table->setObjectName(QStringLiteral("table"));
    QStringList headers;
    for (const char* col : COLS)
        headers << QString::fromLatin1(col);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->setSortingEnabled(false);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, guarded("Tanlash", [this] { _on_select(); }));
    // One line a row: a long name is cut in the middle, not wrapped out of sight.
    m_table->setWordWrap(false);
    m_column_fit = new ColumnFit(m_table, C_NAME, { C_DIR, C_PKG, C_GIT });

    // The log goes under the table, so that the release panel has the whole height of the
    // window for the details, the version and the notes editor without scrolling.
    auto* list = new QWidget;
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(0, 0, 0, 0);
    list_layout->addWidget(m_table, 1);
    m_count_label = new QLabel(QStringLiteral("—"));
    m_count_label->setObjectName(QStringLiteral("count_label"));
    m_count_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(T->muted));
    list_layout->addWidget(m_count_label);
    m_log_split = new QSplitter(Qt::Vertical);
    m_log_split->setObjectName(QStringLiteral("logSplitter"));
    m_log_split->addWidget(list);
    m_log_split->addWidget(_build_log_panel());
    m_log_split->setChildrenCollapsible(false);
    m_log_split->setStretchFactor(0, 1);
    left_layout->addWidget(m_log_split, 1);
    split->addWidget(left);

    m_panel = new ReleasePanel(m_settings);
    _connect_panel();
    split->addWidget(m_panel);
    split->setChildrenCollapsible(false);
    split->setSizes({ LEFT_WIDTH, 1440 - LEFT_WIDTH });
    _size_log();
    // The log's height is the user's: kept in the settings once the dragging has stopped.
    m_log_save = new QTimer(this);
    m_log_save->setSingleShot(true);
    m_log_save->setInterval(LOG_SAVE_MS);
    connect(m_log_save, &QTimer::timeout, this, guarded("Jurnal o'lchami", [this] {
        m_settings.log_height = m_log_split->sizes().value(1);
        _save_settings();
    }));
    connect(m_log_split, &QSplitter::splitterMoved, m_log_save, qOverload<>(&QTimer::start));

    setCentralWidget(split);
}

void MainWindow::_size_log()
{
    const QList<int> sizes = m_log_split->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total <= 0)
        return;
    const int wanted = m_settings.log_height > 0 ? m_settings.log_height : int(total * LOG_SHARE);
    const int log_height = std::clamp(wanted, 0, total);
    m_log_split->setSizes({ total - log_height, log_height });
}

QWidget* MainWindow::_build_log_panel()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 8, 8);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Jurnal")));
    header->addStretch(1);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setMaximumWidth(260);
    m_progress->setMinimumWidth(160);
    m_progress->setRange(0, 100);
    m_progress->hide();
    header->addWidget(m_progress);
    auto* clear = new QPushButton(QStringLiteral("Tozalash"));
    clear->setObjectName(QStringLiteral("btn_clear_log"));
    connect(clear, &QPushButton::clicked, this, [this] {
        m_pending_log.clear();
        for (const QPointer<FlowWorker>& source : std::as_const(m_log_sources))
            if (source)
                source->take_lines();
        m_log_view->clear();
    });
    header->addWidget(clear);
    layout->addLayout(header);

    m_log_view = new QPlainTextEdit;
    m_log_view->setObjectName(QStringLiteral("logView"));
    m_log_view->setReadOnly(true);
    m_log_view->setMaximumBlockCount(LOG_MAX_LINES);
    m_log_view->setMinimumHeight(50);
    QFont mono(QStringLiteral("Consolas"), 10);
    mono.setStyleHint(QFont::Monospace);
    m_log_view->setFont(mono);
    layout->addWidget(m_log_view, 1);
    return box;
}

void MainWindow::log(const QString& text)
{
    _log_lines({ text });
}

void MainWindow::_log_lines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    // Lines still waiting in a worker came before these.
    _gather_log();
    m_pending_log.append(lines);
    _trim_pending_log(m_pending_log.size());
    _schedule_log();
}

void MainWindow::_gather_log()
{
    for (const QPointer<FlowWorker>& source : std::as_const(m_log_sources))
        if (source)
            m_pending_log.append(source->take_lines());
    _trim_pending_log(m_pending_log.size());
}

void MainWindow::_trim_pending_log(qsizetype waiting)
{
    // Only the newest lines can stay in the view: older ones are dropped as they come, rather
    // than tens of thousands at once in a flush. The window's queue holds the oldest of them.
    if (waiting > LOG_MAX_LINES)
        m_pending_log.remove(0, std::min(m_pending_log.size(), waiting - LOG_MAX_LINES));
}

void MainWindow::_schedule_log()
{
    // A line after a quiet spell shows at once; a stream of lines is appended in batches.
    if (!m_log_timer->isActive()) {
        if (m_log_clock.elapsed() >= LOG_BATCH_MS)
            _flush_log();
        else
            m_log_timer->start(LOG_BATCH_MS);
    }
}

void MainWindow::_flush_log()
{
    m_log_timer->stop();
    m_log_clock.restart();
    qsizetype waiting = m_pending_log.size();
    for (const QPointer<FlowWorker>& source : std::as_const(m_log_sources))
        if (source)
            waiting += source->waiting_lines();
    _trim_pending_log(waiting);
    waiting = std::min<qsizetype>(waiting, LOG_MAX_LINES);
    if (waiting == 0)
        return;
    QStringList lines;
    if (m_pending_log.size() > LOG_FLUSH_LINES) {
        lines = m_pending_log.first(LOG_FLUSH_LINES);
        m_pending_log.remove(0, LOG_FLUSH_LINES);
    } else {
        lines.swap(m_pending_log);
    }
    bool more = !m_pending_log.isEmpty();
    for (const QPointer<FlowWorker>& source : std::as_const(m_log_sources)) {
        if (!source)
            continue;
        if (lines.size() < LOG_FLUSH_LINES)
            lines.append(source->take_lines(LOG_FLUSH_LINES - lines.size()));
        // A worker signals only lines that come into an empty queue.
        more = more || source->waiting_lines() > 0;
    }
    if (more)
        m_log_timer->start(0);
    const QString joined = lines.join(QLatin1Char('\n'));
    // Lines that will fill the view by themselves replace its content: appended below a full
    // document, each flush would leave the dropped text in the document until it compacts,
    // and the compaction copies what is left. Otherwise the view's own line cap walks a cursor
    // over every line that it drops, laying each one out; on a full view that costs more than
    // the append itself. One selection up to the first line that stays costs a fraction of it.
    QTextDocument* doc = m_log_view->document();
    const int overflow = doc->blockCount() + int(joined.count(QLatin1Char('\n'))) + 1 - LOG_MAX_LINES;
    if (waiting >= LOG_MAX_LINES || overflow >= doc->blockCount()) {
        m_log_view->clear();
    } else if (overflow > 0) {
        QTextCursor cursor(doc);
        cursor.setPosition(doc->findBlockByNumber(overflow).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    m_log_view->appendPlainText(joined);
    m_log_view->verticalScrollBar()->setValue(m_log_view->verticalScrollBar()->maximum());
}

void MainWindow::toggle_theme()
{
    const QString mode = T->is_dark ? QStringLiteral("light") : QStringLiteral("dark");
    m_settings.theme = mode;
    _save_settings();
    apply_theme(qobject_cast<QApplication*>(QCoreApplication::instance()), mode);
    refresh_theme();
    statusBar()->showMessage(
        QStringLiteral("Mavzu: ") + (T->is_dark ? QStringLiteral("Dark (to'q)") : QStringLiteral("Light (och)")));
}

void MainWindow::_save_settings()
{
    _note_moved_aside(m_settings.save());
}

void MainWindow::_note_moved_aside(const std::optional<QString>& side)
{
    if (side)
        log(QStringLiteral("[SOZLAMA] O'qib bo'lmagan eski sozlamalar fayli saqlab qo'yildi: ") + *side);
}

void MainWindow::refresh_theme()
{
    setStyleSheet(stylesheet());
    m_log_view->setStyleSheet(QString());
    m_count_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(T->muted));
    m_panel->refresh_theme();

    // Showing the app again below reloads the panel; what the user typed and has not written
    // yet (the version fields, unsaved notes) is taken first and survives a change of theme.
    const std::optional<ReleasePanel::Typed> typed = m_current ? std::optional(m_panel->typed()) : std::nullopt;
    if (!m_apps.empty()) {
        const auto selected = m_table->selectionModel()->selectedRows();
        const int old_row = selected.isEmpty() ? -1 : selected.first().row();
        {
            const QSignalBlocker block(m_table);
            _fill_table(m_apps);
            // The fill keeps the row hidden state of the search text in force.
            _filter(m_search->text());
        }
        _reselect_current();
        const auto now = m_table->selectionModel()->selectedRows();
        if (m_current && (now.isEmpty() ? -1 : now.first().row()) != old_row)
            _on_select();
    }
    if (m_current) {
        _show_app(*m_current);
        if (_reading_git_of(*m_current))
            _show_git(m_current->git, true);
        m_panel->restore(*typed);
    }
    _update_theme_action();
}

void MainWindow::_reselect_current()
{
    const QSignalBlocker block(m_table);
    m_table->clearSelection();
    if (!m_current)
        return;
    for (int r = 0; r < int(m_apps.size()); ++r) {
        if (m_apps[size_t(r)].key == m_current->key) {
            m_table->selectRow(r);
            return;
        }
    }
}

void MainWindow::open_settings()
{
    const QString old_workspace = m_settings.workspace_dir;
    std::unique_ptr<SettingsDialog> dialog;
    {
        const KeyringWait wait(this);
        dialog = std::make_unique<SettingsDialog>(m_settings, m_store, this);
    }
    if (prompt::exec(*dialog) != QDialog::Accepted)
        return;
    m_panel->whatsnew->update_plan();
    _note_moved_aside(dialog->moved_aside);
    log(QStringLiteral("[SOZLAMA] Saqlandi."));
    if (m_settings.workspace_dir != old_workspace)
        start_scan();
}

void MainWindow::start_scan()
{
    if (_running(m_scan_worker))
        return;
    log(QStringLiteral("[SKANER] %1 skanerlanmoqda...").arg(m_settings.workspace_dir));
    statusBar()->showMessage(QStringLiteral("Skanerlanmoqda..."));
    auto* worker = new ScanWorker(m_settings);
    m_scan_worker = worker;
    _track(worker);
    connect(worker, &ScanWorker::progress, this, [this](const QString& text) { statusBar()->showMessage(text); });
    connect(worker, &ScanWorker::listed, this,
        guarded("Skanerlash natijasi", [this](const std::vector<core::AppInfo>& found) { _on_scan_listed(found); }));
    connect(worker, &ScanWorker::git_ready, this,
        guarded("Git holati", [this, worker] { _on_git_states(worker->take_git_states()); }));
    connect(worker, &ScanWorker::finished_ok, this,
        guarded("Skanerlash natijasi", [this, worker](const std::vector<core::AppInfo>& found) {
            _on_git_states(worker->take_git_states());
            _on_scan_done(found);
        }));
    connect(worker, &ScanWorker::failed, this,
        guarded("Skanerlash xatosi", [this](const QString& message) { _on_scan_failed(message); }));
    worker->start();
}

void MainWindow::_on_scan_listed(const std::vector<core::AppInfo>& found)
{
    m_apps = found;
    m_git_reading.assign(m_apps.size(), true);
    m_git_read = 0;
    {
        // A fresh fill must not count as a selection of row 0 by the user.
        const QSignalBlocker block(m_table);
        _fill_table(m_apps);
        _filter(m_search->text());
    }
    // The fill cleared the selection without a signal: the row of the app shown is selected
    // again, so that a version write updates its cell and a reload keeps what was typed.
    _reselect_current();
    statusBar()->showMessage(QStringLiteral("Git holati: 0 / %1").arg(m_apps.size()));
}

void MainWindow::_on_git_states(const std::vector<std::pair<std::size_t, core::GitStatus>>& states)
{
    if (states.empty())
        return;
    for (const auto& [index, state] : states) {
        if (index >= m_apps.size() || index >= m_git_reading.size() || !m_git_reading[index])
            continue;
        m_git_reading[index] = false;
        ++m_git_read;
        core::AppInfo& app = m_apps[index];
        app.git = state;
        if (QTableWidgetItem* item = m_table->item(int(index), C_GIT)) {
            item->setText(state.summary());
            item->setForeground(state.dirty ? QBrush(QColor(T->warn)) : QBrush());
        }
        if (m_current && m_current->key == app.key) {
            m_current->git = state;
            _show_git(state, false);
        }
    }
    statusBar()->showMessage(QStringLiteral("Git holati: %1 / %2").arg(m_git_read).arg(m_apps.size()));
}

void MainWindow::_on_scan_done(const std::vector<core::AppInfo>& found)
{
    // The batches have brought every state; the list holds them all as well.
    std::vector<std::pair<std::size_t, core::GitStatus>> rest;
    for (std::size_t i = 0; i < found.size() && i < m_git_reading.size(); ++i) {
        if (m_git_reading[i])
            rest.emplace_back(i, found[i].git);
    }
    _on_git_states(rest);
    m_git_reading.clear();
    // The git cells have their texts now: the columns are fitted to them again.
    m_column_fit->refit();
    const auto warned
        = std::count_if(m_apps.begin(), m_apps.end(), [](const auto& app) { return !app.warnings.isEmpty(); });
    log(QStringLiteral("[SKANER] %1 ta loyiha topildi (%2 tasida ogohlantirish bor).").arg(m_apps.size()).arg(warned));
    statusBar()->showMessage(QStringLiteral("%1 ta loyiha topildi").arg(m_apps.size()));
    m_queue_run->after_scan();
}

void MainWindow::_on_scan_failed(const QString& message)
{
    log(QStringLiteral("[XATO] ") + message);
    statusBar()->showMessage(QStringLiteral("Skanerlash muvaffaqiyatsiz"));
    prompt::critical(this, QStringLiteral("Skanerlash"), message);
}

void MainWindow::_fill_row(int r, const core::AppInfo& app, bool reading_git)
{
    const QString tip = QDir::toNativeSeparators(app.root);
    QStringList cells = core::table_cells(app, m_settings);
    const std::optional<bool> ok = app.target_sdk_ok(m_settings.required_target_sdk);
    std::array<std::optional<QString>, 8> colours;
    colours[C_SDK] = !ok ? std::optional<QString>(T->warn) : *ok ? std::nullopt : std::optional<QString>(T->err);
    colours[C_KS] = app.has_keystore() ? std::nullopt : std::optional<QString>(T->err);
    colours[C_GIT] = app.git.dirty ? std::optional<QString>(T->warn) : std::nullopt;
    if (reading_git && C_GIT < cells.size()) {
        cells[C_GIT] = GIT_READING;
        colours[C_GIT] = std::nullopt;
    }
    for (int c = 0; c < int(colours.size()) && c < int(cells.size()); ++c)
        m_table->setItem(r, c, _cell(cells[c], tip, colours[size_t(c)]));
}

void MainWindow::_show_git(const core::GitStatus& git, bool reading)
{
    m_panel->show_git(reading ? GIT_READING : git.summary(), !reading && git.dirty);
}

bool MainWindow::_reading_git_of(const core::AppInfo& app) const
{
    for (std::size_t i = 0; i < m_git_reading.size() && i < m_apps.size(); ++i) {
        if (m_apps[i].key == app.key)
            return m_git_reading[i];
    }
    return false;
}

void MainWindow::_fill_table(const std::vector<core::AppInfo>& list)
{
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(int(list.size()));
    const bool reading = m_git_reading.size() == list.size();
    for (int r = 0; r < int(list.size()); ++r)
        _fill_row(r, list[size_t(r)], reading && m_git_reading[size_t(r)]);
    m_column_fit->refit();
    m_table->setUpdatesEnabled(true);
    m_count_label->setText(QStringLiteral("%1 ta loyiha").arg(list.size()));
}

void MainWindow::_app_changed(int row)
{
    if (row < 0 || row >= int(m_apps.size()))
        return;
    const core::AppInfo& app = m_apps[size_t(row)];
    if (row < m_table->rowCount())
        _fill_row(row, app, size_t(row) < m_git_reading.size() && m_git_reading[size_t(row)]);
    // The shown app is the catalog's record, wherever it changed.
    if (m_current && m_current->key == app.key) {
        m_current->version_name = app.version_name;
        m_current->version_code = app.version_code;
        m_current->keystore_path = app.keystore_path;
        m_current->warnings = app.warnings;
    }
}

void MainWindow::_filter(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    const auto cell_text = [this](int r, int c) {
        const QTableWidgetItem* item = m_table->item(r, c);
        return item ? item->text() : QString();
    };
    for (int r = 0; r < m_table->rowCount(); ++r) {
        bool hide = false;
        if (!needle.isEmpty()) {
            const QString hay = (cell_text(r, C_NAME) + QLatin1Char(' ') + cell_text(r, C_DIR) + QLatin1Char(' ')
                + cell_text(r, C_PKG))
                                    .toLower();
            hide = !hay.contains(needle);
        }
        if (m_table->isRowHidden(r) != hide)
            m_table->setRowHidden(r, hide);
    }
}

void MainWindow::_on_select()
{
    const auto rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int r = rows.first().row();
    if (r < 0 || r >= int(m_apps.size()))
        return;
    m_current = m_apps[size_t(r)];
    m_last_artifact.reset();
    _show_app(*m_current);
    if (_reading_git_of(*m_current))
        _show_git(m_current->git, true);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_fitted_to_screen)
        return;
    m_fitted_to_screen = true;
    _size_log();
    // The frame is known only now: with it, the window must still fit a small screen.
    if (const QScreen* where = screen()) {
        const QSize room = where->availableGeometry().size() - (frameGeometry().size() - size());
        if (width() > room.width() || height() > room.height())
            resize(size().boundedTo(room));
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    try {
        _close(event);
    } catch (...) {
        // A close that failed half-way keeps the window: nothing of its work is lost.
        event->ignore();
        report_escaped("Oynani yopish");
    }
}

void MainWindow::_close(QCloseEvent* event)
{
    if (_any_flow(core::ReleaseFlow::Stage::Changing)) {
        prompt::warning(this, QStringLiteral("Play'da o'zgarish ketmoqda"),
            QStringLiteral("Play'dagi reliz o'zgarishi tugamaguncha oynani yopib bo'lmaydi."));
        event->ignore();
        return;
    }
    if (_uploading()) {
        prompt::warning(this, QStringLiteral("Yuklash ketmoqda"),
            QStringLiteral("Play'ga yuklash tugamaguncha oynani yopib bo'lmaydi — yarim qolgan edit Play "
                           "Console'da chalkashlik keltirib chiqarishi mumkin."));
        event->ignore();
        return;
    }
    if (_building()) {
        if (!prompt::question(
                this, QStringLiteral("Build ketmoqda"), QStringLiteral("Build hali tugamadi. Baribir yopilsinmi?"))) {
            event->ignore();
            return;
        }
        // The answer's event loop may have seen an upload start (a build's hand-over).
        if (_uploading()) {
            event->ignore();
            return;
        }
        m_closing = true;
        for (const auto& flow : _flows())
            if (flow->stage() == core::ReleaseFlow::Stage::Building)
                flow->cancel();
        const QDeadlineTimer deadline(CLOSE_WAIT_MS);
        for (const QPointer<QThread>& worker : std::as_const(m_workers))
            if (auto* build = qobject_cast<FlowWorker*>(worker.data()); build && build->work == Work::Build)
                build->wait(deadline);
        // The cancelled build's end is queued: record it in the history before the window goes.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    event->accept();
}

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
// The release queue's dialogs: the rows with their check, the confirmation, the summary.
#include "ui/queue_dialogs.h"

#include "core/release/release.h"
#include "ui/dialogs.h"
#include "ui/dialogs_p.h"
#include "ui/dialogs_tracks.h"
#include "ui/guard.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <set>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

QTableWidgetItem* _item(const QString& text, const std::optional<QString>& colour = std::nullopt)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(text);
    if (colour)
        item->setForeground(QColor(*colour));
    return item;
}

QLabel* _heading(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(u"heading"_s);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(u"font-size: 17px; font-weight: 700; color: %1;"_s.arg(T->accent));
    return label;
}

QString _notes_text(core::NotesState notes)
{
    switch (notes) {
    case core::NotesState::Saved:
        return u"saqlangan"_s;
    case core::NotesState::Empty:
        return u"bo'sh"_s;
    case core::NotesState::OverLimit:
        return u"%1 dan oshgan"_s.arg(core::MAX_LEN);
    }
    return {};
}

// The arrow tells that the cell opens a chooser.
QString _track_text(const QString& track)
{
    return track + u" ▾"_s;
}

QString _rollout_text(int rollout)
{
    return rollout >= 100 ? u"100% (to'liq)"_s : u"%1%"_s.arg(rollout);
}

QTableWidget* _table(const QStringList& headers)
{
    auto* table = new QTableWidget(0, int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    table->setWordWrap(true);
    // Rows follow their wrapped text as the columns change width.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

QString _outcome_colour(core::RowState state)
{
    switch (state) {
    case core::RowState::Published:
    case core::RowState::DryRun:
        return T->ok;
    case core::RowState::Failed:
        return T->err;
    case core::RowState::Unknown:
    case core::RowState::Skipped:
        return T->warn;
    default:
        return T->muted;
    }
}

// The track column's chooser, made when a cell is edited.
class _TrackDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* combo = new QComboBox(parent);
        combo->setObjectName(u"track_combo"_s);
        for (const char* name : core::TRACKS)
            combo->addItem(QString::fromLatin1(name), QString::fromLatin1(name));
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(std::max(0, combo->findData(index.data(Qt::UserRole))));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const QString track = static_cast<QComboBox*>(editor)->currentData().toString();
        model->setData(index, track, Qt::UserRole);
        model->setData(index, _track_text(track), Qt::DisplayRole);
    }
};

// The rollout column's chooser: 100 % or one of the staged presets.
class _RolloutDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* combo = new QComboBox(parent);
        combo->setObjectName(u"rollout_combo"_s);
        combo->addItem(_rollout_text(100), 100);
        for (auto it = ROLLOUT_PRESETS.rbegin(); it != ROLLOUT_PRESETS.rend(); ++it)
            combo->addItem(_rollout_text(*it), *it);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(std::max(0, combo->findData(index.data(Qt::UserRole))));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const int percent = static_cast<QComboBox*>(editor)->currentData().toInt();
        model->setData(index, percent, Qt::UserRole);
        model->setData(index, _rollout_text(percent), Qt::DisplayRole);
    }
};

} // namespace

QueueDialog::QueueDialog(std::vector<core::AppInfo> apps, const core::Settings& settings,
    const core::SecretStore& store, const QueueDefaults& defaults, QWidget* parent)
    : QDialog(parent)
    , m_apps(std::move(apps))
    , m_settings(settings)
    , m_store(store)
    , m_defaults(defaults)
{
    setWindowTitle(u"Navbat — bir nechta ilovani reliz qilish"_s);
    setMinimumSize(1060, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addWidget(_heading(u"Navbat: %1 ta ilova"_s.arg(m_apps.size())));
    layout->addWidget(info_label(u"Ilovalar birin-ketin: versiya yoziladi, build qilinadi, Play'ga yuklanadi. "
                                 u"Muammosi bor qator navbatni boshlatmaydi — uni tuzating yoki olib tashlang."_s));

    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(u"Versiya:"_s));
    bump_combo = new QComboBox;
    bump_combo->setObjectName(u"bump_combo"_s);
    bump_combo->addItem(u"+patch (1.2.3 → 1.2.4)"_s, int(core::QueueBump::Patch));
    bump_combo->addItem(u"+minor (1.2.3 → 1.3.0)"_s, int(core::QueueBump::Minor));
    bump_combo->addItem(u"Faqat kod (+1)"_s, int(core::QueueBump::CodeOnly));
    bump_combo->addItem(u"Play'dagi eng kattasidan keyingi kod"_s, int(core::QueueBump::AbovePlay));
    options->addWidget(bump_combo);
    btn_play_codes = new QPushButton(u"Play'dan kodlarni o'qish"_s);
    btn_play_codes->setObjectName(u"btn_play_codes"_s);
    btn_play_codes->setToolTip(u"Har bir ilovaning Play'dagi eng katta versionCode'ini o'qiydi (faqat o'qish)."_s);
    options->addWidget(btn_play_codes);
    play_codes_note = new QLabel;
    play_codes_note->setObjectName(u"play_codes_note"_s);
    play_codes_note->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(T->muted));
    options->addWidget(play_codes_note);
    options->addStretch(1);
    layout->addLayout(options);
    // The ticks on a line of their own: beside the version choice they were squeezed and cut.
    auto* ticks = new QHBoxLayout;
    dry_check = new QCheckBox(u"Quruq rejim (Play'ga nashr qilinmaydi)"_s);
    dry_check->setObjectName(u"dry_check"_s);
    dry_check->setChecked(defaults.dry_run);
    ticks->addWidget(dry_check);
    ticks->addSpacing(16);
    stop_check = new QCheckBox(u"Xato bo'lsa navbatni to'xtatish"_s);
    stop_check->setObjectName(u"stop_check"_s);
    stop_check->setToolTip(u"Belgilanmagan bo'lsa, xato bergan ilovadan keyin navbat keyingisiga o'tadi."_s);
    stop_check->setChecked(true);
    ticks->addWidget(stop_check);
    ticks->addStretch(1);
    layout->addLayout(ticks);

    rows_table = _table({ u"Ilova"_s, u"Hozirgi versiya"_s, u"Yangi versiya"_s, u"«Nima yangi»"_s, u"Format"_s,
        u"Track"_s, u"Tarqatish"_s, u"Muammolar"_s });
    rows_table->setObjectName(u"rows_table"_s);
    rows_table->setItemDelegateForColumn(C_TRACK, new _TrackDelegate(rows_table));
    rows_table->setItemDelegateForColumn(C_ROLLOUT, new _RolloutDelegate(rows_table));
    // Only the track and rollout cells are editable.
    rows_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    rows_table->horizontalHeader()->setSectionResizeMode(C_PROBLEMS, QHeaderView::Stretch);
    layout->addWidget(rows_table, 1);

    status_label = new QLabel;
    status_label->setObjectName(u"status_label"_s);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    auto* buttons = new QHBoxLayout;
    btn_remove = new QPushButton(u"Qatorni olib tashlash"_s);
    btn_remove->setObjectName(u"btn_remove"_s);
    buttons->addWidget(btn_remove);
    btn_recheck = new QPushButton(u"Qayta tekshirish"_s);
    btn_recheck->setObjectName(u"btn_recheck"_s);
    buttons->addWidget(btn_recheck);
    buttons->addStretch(1);
    const auto row = dialogs_detail::_ok_cancel(
        QDialogButtonBox::Ok, u"Navbatni boshlash"_s, u"btn_start"_s, u"Bekor"_s, u"btn_cancel"_s);
    btn_start = row.ok;
    btn_start->setProperty("accent", true);
    buttons->addWidget(row.box);
    layout->addLayout(buttons);

    connect(row.box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(row.box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(bump_combo, &QComboBox::currentIndexChanged, this, guarded("Navbat: tekshiruv", [this] { recheck(); }));
    connect(btn_recheck, &QPushButton::clicked, this, guarded("Qayta tekshirish", [this] { recheck(); }));
    connect(btn_remove, &QPushButton::clicked, this, guarded("Qatorni olib tashlash", [this] { _remove_selected(); }));
    connect(rows_table, &QTableWidget::itemChanged, this, guarded("Navbat: tekshiruv", [this](QTableWidgetItem* item) {
        if (item->column() == C_TRACK || item->column() == C_ROLLOUT)
            recheck();
    }));
    connect(btn_play_codes, &QPushButton::clicked, this, guarded("Play'dan kodlarni o'qish", [this] { _read_play_codes(); }));
    // The next code above Play's is there to choose once Play's codes were read.
    set_play_highest({});
}

QueueDialog::~QueueDialog()
{
    // Neither thread may outlive what it reports to; the reader is read-only on Play, so the
    // dialog waits for the request under way rather than leaving a thread behind.
    if (m_checker) {
        m_checker->wait();
        delete m_checker;
    }
    if (m_reader) {
        m_reader->requestInterruption();
        m_reader->wait();
        delete m_reader;
    }
}

void QueueDialog::set_play_highest(const QMap<QString, qint64>& highest)
{
    m_highest = highest;
    const bool known = std::all_of(
        m_apps.begin(), m_apps.end(), [&](const core::AppInfo& app) { return m_highest.contains(app.application_id); });
    const QString why = known ? QString()
                              : u"Avval «Play'dan kodlarni o'qish»: har bir ilovaning Play'dagi eng katta "
                                u"versionCode'i kerak."_s;
    if (auto* model = qobject_cast<QStandardItemModel*>(bump_combo->model())) {
        model->item(3)->setEnabled(!m_apps.empty() && known);
        model->item(3)->setToolTip(why);
    }
    play_codes_note->setText(m_apps.empty() || known ? QString() : u"Play kodlari hali o'qilmagan."_s);
    play_codes_note->setToolTip(why);
    if (!known && _bump() == core::QueueBump::AbovePlay) {
        const QSignalBlocker block(bump_combo);
        bump_combo->setCurrentIndex(0);
    }
    recheck();
}

core::QueueBump QueueDialog::_bump() const
{
    return core::QueueBump(bump_combo->currentData().toInt());
}

QString QueueDialog::_track_of(int row) const
{
    if (const QTableWidgetItem* item = rows_table->item(row, C_TRACK))
        return item->data(Qt::UserRole).toString();
    return m_defaults.track;
}

void QueueDialog::set_track(int row, const QString& track)
{
    if (QTableWidgetItem* item = rows_table->item(row, C_TRACK)) {
        item->setData(Qt::UserRole, track);
        item->setText(_track_text(track));
    }
}

int QueueDialog::_rollout_of(int row) const
{
    if (const QTableWidgetItem* item = rows_table->item(row, C_ROLLOUT))
        return item->data(Qt::UserRole).toInt();
    return m_defaults.rollout;
}

void QueueDialog::set_rollout(int row, int percent)
{
    if (QTableWidgetItem* item = rows_table->item(row, C_ROLLOUT)) {
        item->setData(Qt::UserRole, percent);
        item->setText(_rollout_text(percent));
    }
}

void QueueDialog::recheck()
{
    // The check reads and test-writes every project's files, which on a busy disk takes long:
    // it runs on a thread of its own, one at a time, and a change meanwhile checks again after.
    if (m_checker) {
        m_check_again = true;
        return;
    }
    m_check_again = false;
    struct Job {
        std::vector<core::AppInfo> apps;
        std::vector<QString> tracks;
        std::vector<int> rollouts;
        std::vector<std::optional<qint64>> highest;
        core::QueueBump bump = core::QueueBump::Patch;
        QString fmt;
        core::Settings settings;
        std::vector<core::QueueRow> rows;
    };
    auto job = std::make_shared<Job>();
    job->apps = m_apps;
    for (int i = 0; i < int(m_apps.size()); ++i) {
        const QString& package = m_apps[size_t(i)].application_id;
        job->tracks.push_back(i < rows_table->rowCount() ? _track_of(i) : m_defaults.track);
        job->rollouts.push_back(i < rows_table->rowCount() ? _rollout_of(i) : m_defaults.rollout);
        job->highest.push_back(
            m_highest.contains(package) ? std::optional<qint64>(m_highest.value(package)) : std::nullopt);
    }
    job->bump = _bump();
    job->fmt = m_defaults.fmt;
    job->settings = m_settings;
    const core::SecretStore* store = &m_store;

    btn_start->setEnabled(false);
    btn_start->setToolTip(u"Qatorlar tekshirilmoqda — tugashini kuting."_s);
    status_label->setText(u"Tekshirilmoqda..."_s);
    status_label->setStyleSheet(u"color: %1;"_s.arg(T->muted));
    m_checker = QThread::create([job, store] {
        for (size_t i = 0; i < job->apps.size(); ++i)
            job->rows.push_back(core::make_row(
                job->apps[i], job->bump, job->fmt, job->tracks[i], job->rollouts[i], job->highest[i], job->settings, store));
    });
    // Delivered on this dialog's thread, and not at all once the dialog is gone.
    connect(m_checker, &QThread::finished, this, guarded("Navbat: tekshiruv natijasi", [this, job] {
        m_checker->deleteLater();
        m_checker = nullptr;
        // Rows removed meanwhile make the result stale.
        if (job->apps.size() == m_apps.size())
            m_rows = std::move(job->rows);
        if (m_check_again || m_rows.size() != m_apps.size()) {
            recheck();
            return;
        }
        _fill();
        emit checked();
    }));
    m_checker->start();
}

void QueueDialog::_fill()
{
    const QSignalBlocker block(rows_table);
    // A row removed while a check ran has no result yet.
    if (m_rows.size() != m_apps.size())
        return;
    rows_table->setRowCount(int(m_rows.size()));
    int with_problems = 0;
    for (int r = 0; r < int(m_rows.size()); ++r) {
        const core::QueueRow& row = m_rows[size_t(r)];
        auto* name = _item(row.app_name);
        name->setToolTip(row.package);
        rows_table->setItem(r, C_APP, name);
        rows_table->setItem(r, C_NOW, _item(row.current.text()));
        rows_table->setItem(r, C_NEW, _item(row.target.text()));
        rows_table->setItem(r, C_NOTES,
            _item(_notes_text(row.notes),
                row.notes == core::NotesState::Saved
                    ? std::optional<QString>()
                    : std::optional<QString>(row.notes == core::NotesState::OverLimit ? T->err : T->warn)));
        rows_table->setItem(r, C_FMT, _item(row.fmt.toUpper()));

        // A chooser opens on a double click only: fifty combo boxes in cells cost the window
        // a noticeable pause each time the rows are filled.
        auto* track = _item(
            _track_text(row.track), core::is_production_track(row.track) ? std::optional<QString>(T->err) : std::nullopt);
        track->setData(Qt::UserRole, row.track);
        track->setFlags(track->flags() | Qt::ItemIsEditable);
        track->setToolTip(u"O'zgartirish uchun ikki marta bosing"_s);
        rows_table->setItem(r, C_TRACK, track);
        auto* rollout
            = _item(_rollout_text(row.rollout), row.rollout < 100 ? std::optional<QString>(T->warn) : std::nullopt);
        rollout->setData(Qt::UserRole, row.rollout);
        rollout->setFlags(rollout->flags() | Qt::ItemIsEditable);
        rollout->setToolTip(u"O'zgartirish uchun ikki marta bosing. 100% — to'liq reliz (completed); kamroq — "
                            u"bosqichli tarqatish (inProgress)."_s);
        rows_table->setItem(r, C_ROLLOUT, rollout);

        const bool ok = row.problems.isEmpty();
        with_problems += ok ? 0 : 1;
        QStringList bullets;
        for (const QString& problem : row.problems)
            bullets << u"• "_s + problem;
        auto* problems = _item(ok ? u"—"_s : bullets.join(u'\n'), ok ? T->ok : T->err);
        rows_table->setItem(r, C_PROBLEMS, problems);
    }
    rows_table->resizeColumnsToContents();
    rows_table->horizontalHeader()->setSectionResizeMode(C_PROBLEMS, QHeaderView::Stretch);

    if (m_rows.empty()) {
        status_label->setText(u"Navbatda ilova qolmadi."_s);
        status_label->setStyleSheet(u"color: %1;"_s.arg(T->warn));
    } else if (with_problems > 0) {
        status_label->setText(
            u"%1 ta qatorda muammo bor — tuzating (keyin «Qayta tekshirish») yoki qatorni olib tashlang."_s.arg(
                with_problems));
        status_label->setStyleSheet(u"color: %1; font-weight: 700;"_s.arg(T->err));
    } else {
        status_label->setText(u"%1 ta ilova tayyor."_s.arg(m_rows.size()));
        status_label->setStyleSheet(u"color: %1; font-weight: 700;"_s.arg(T->ok));
    }
    btn_start->setEnabled(!m_rows.empty() && with_problems == 0);
    btn_start->setToolTip(btn_start->isEnabled() ? QString() : status_label->text());
}

void QueueDialog::_remove_selected()
{
    std::set<int, std::greater<>> doomed;
    for (const QModelIndex& index : rows_table->selectionModel()->selectedRows())
        doomed.insert(index.row());
    for (int r : doomed) {
        if (r < int(m_apps.size())) {
            if (m_rows.size() == m_apps.size())
                m_rows.erase(m_rows.begin() + r);
            m_apps.erase(m_apps.begin() + r);
            rows_table->removeRow(r);
        }
    }
    if (!doomed.empty())
        set_play_highest(m_highest);
}

void QueueDialog::_read_play_codes()
{
    if (m_reader)
        return;
    const auto sa = m_store.get(u"sa_json"_s);
    if (!sa || !sa->is_string() || sa->get<std::string>().empty()) {
        status_label->setText(u"Google Play service account kaliti sozlanmagan."_s);
        status_label->setStyleSheet(u"color: %1;"_s.arg(T->err));
        return;
    }
    const QString key = QString::fromStdString(sa->get<std::string>());
    QStringList packages;
    for (const core::AppInfo& app : m_apps)
        if (!app.application_id.isEmpty())
            packages << app.application_id;
    btn_play_codes->setEnabled(false);
    status_label->setText(u"Play'dan kodlar o'qilmoqda (read-only)..."_s);
    status_label->setStyleSheet(QString());

    auto found = std::make_shared<core::PlayCodes>();
    m_reader = QThread::create([found, key, packages] {
        *found = core::read_play_codes(
            key, packages, [] { return QThread::currentThread()->isInterruptionRequested(); });
    });
    connect(m_reader, &QThread::finished, this, guarded("Play kodlari", [this, found] {
        m_reader->deleteLater();
        m_reader = nullptr;
        btn_play_codes->setEnabled(true);
        QMap<QString, qint64> merged = m_highest;
        merged.insert(found->highest);
        set_play_highest(merged);
        if (!found->failures.isEmpty()) {
            status_label->setText(u"Play'dan o'qib bo'lmadi:\n"_s + found->failures.join(u'\n'));
            status_label->setStyleSheet(u"color: %1;"_s.arg(T->err));
        }
    }));
    m_reader->start();
}

core::ReleaseQueue QueueDialog::queue() const
{
    core::ReleaseQueue queue;
    queue.rows = m_rows;
    queue.dry_run = dry_check->isChecked();
    queue.stop_on_failure = stop_check->isChecked();
    return queue;
}

QueueConfirmDialog::QueueConfirmDialog(const core::ReleaseQueue& queue, const core::Settings& settings, QWidget* parent)
    : QueueConfirmDialog(core::queue_plan(queue, settings), parent)
{ }

QueueConfirmDialog::QueueConfirmDialog(const core::ConfirmPlan& plan, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(plan.window_title);
    // Wide enough for the slots beside a staged row's rollout; as wide as a 1366-pixel screen
    // allows, so that what each upload carries stays in view without scrolling sideways.
    setMinimumSize(1040, 420);
    const QRect room = (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    resize(std::clamp(room.width() - 60, 1040, 1300), std::clamp(room.height() - 80, 420, 640));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addWidget(_heading(plan.heading));

    for (const core::PlanField& field : plan.fields) {
        auto* value = new QLabel(field.label + u' ' + field.value);
        value->setObjectName(field.name);
        value->setTextFormat(Qt::PlainText);
        // The mode stands out; what every upload carries besides is read, not shouted.
        value->setWordWrap(true);
        value->setStyleSheet(u"color: %1; font-weight: %2; font-size: %3px;"_s.arg(
            dialogs_detail::_tone_colour(field.tone).isEmpty() ? T->text : dialogs_detail::_tone_colour(field.tone),
            field.strong ? u"700"_s : u"400"_s, field.strong ? u"15"_s : u"13"_s));
        layout->addWidget(value);
    }
    if (!plan.table_note.isEmpty())
        layout->addWidget(info_label(plan.table_note));

    auto* table = _table(plan.table_headers);
    table->setObjectName(u"confirm_table"_s);
    table->setRowCount(int(plan.table_rows.size()));
    for (int r = 0; r < int(plan.table_rows.size()); ++r) {
        const auto& cells = plan.table_rows[size_t(r)];
        for (int c = 0; c < int(cells.size()); ++c) {
            const core::PlanField& cell = cells[size_t(c)];
            const QString colour = dialogs_detail::_tone_colour(cell.tone);
            auto* item = _item(cell.value, colour.isEmpty() ? std::nullopt : std::optional<QString>(colour));
            if (cell.strong) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            table->setItem(r, c, item);
        }
    }
    table->resizeColumnsToContents();
    // A staged row's rollout and the files beside a bundle are sentences: they wrap rather than
    // push the slots out of sight.
    // A single word (an application id) cannot wrap: it keeps its width.
    constexpr int WIDEST = 180;
    for (int c = 0; c + 1 < table->columnCount(); ++c) {
        bool wraps = false;
        for (int r = 0; r < table->rowCount() && !wraps; ++r)
            wraps = table->item(r, c) && table->item(r, c)->text().contains(u' ');
        if (wraps)
            table->setColumnWidth(c, std::min(table->columnWidth(c), WIDEST));
    }
    table->horizontalHeader()->setSectionResizeMode(int(plan.table_headers.size()) - 1, QHeaderView::Stretch);
    table->horizontalHeader()->setMinimumSectionSize(60);
    layout->addWidget(table, 1);

    const auto end = dialogs_detail::_confirm_end(this, layout, plan);
    ack = end.ack;
    ok_btn = end.ok;
}

QueueSummaryDialog::QueueSummaryDialog(const core::ReleaseQueue& queue, bool resume, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(resume ? u"Yakunlanmagan navbat"_s : u"Navbat natijasi"_s);
    setMinimumSize(860, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    int bad = 0;
    QStringList unknown_links;
    for (const core::QueueRow& row : queue.rows) {
        bad += row.state == core::RowState::Failed || row.state == core::RowState::Unknown ? 1 : 0;
        if (row.state == core::RowState::Unknown && !row.console_url.isEmpty())
            // In the theme's accent: the palette's own link blue is unreadable on the dark theme.
            unknown_links << u"<a href=\"%1\" style=\"color: %2;\">%3</a>"_s.arg(
                row.console_url.toHtmlEscaped(), T->accent, row.app_name.toHtmlEscaped());
    }
    const int total = int(queue.rows.size());
    // An unknown outcome is counted apart, never as done.
    layout->addWidget(_heading(
        (resume ? u"Oldingi navbat oxiriga yetmagan: "_s : u"Navbat tugadi: "_s) + queue.count_text()));
    // Why there is nothing to go on with; then only closing is offered.
    const QString no_resume = queue.stopped() ? u"Navbat to'xtatilgan — qolgan ilovalar uchun yangi navbat tuzing."_s
        : queue.finished()
        ? u"Davom ettiradigan ilova qolmagan: har birining natijasi bor; noma'lumini Play Console'da tekshiring."_s
        : QString();
    if (resume) {
        resume_note = info_label(
            no_resume.isEmpty() ? u"Davom ettirilsa, qolgan ilovalar uchun yana tasdiq so'raladi."_s : no_resume,
            no_resume.isEmpty() ? std::nullopt : std::optional<QString>(T->warn));
        resume_note->setObjectName(u"resume_note"_s);
        layout->addWidget(resume_note);
    }
    if (!unknown_links.isEmpty()) {
        console_links = info_label(u"Play Console'da tekshiring: "_s + unknown_links.join(u", "_s), T->warn);
        console_links->setObjectName(u"console_links"_s);
        console_links->setTextFormat(Qt::RichText);
        console_links->setOpenExternalLinks(true);
        console_links->setTextInteractionFlags(Qt::TextBrowserInteraction);
        layout->addWidget(console_links);
    }
    if (!resume && bad > 0)
        layout->addWidget(
            info_label(u"%1 ta ilovada xato yoki noma'lum natija — quyidagi sababga qarang."_s.arg(bad), T->err));

    table = _table({ u"Ilova"_s, u"Natija"_s, u"Versiya"_s, u"Vaqt"_s });
    table->setObjectName(u"summary_table"_s);
    table->setRowCount(total);
    const QStringList lines = queue.summary_text().split(u'\n');
    for (int r = 0; r < total; ++r) {
        const core::QueueRow& row = queue.rows[size_t(r)];
        const QStringList cells = lines.value(r + 1).split(u'\t');
        table->setItem(r, 0, _item(row.app_name));
        auto* outcome = _item(core::ReleaseQueue::outcome_text(row), _outcome_colour(row.state));
        if (!row.reason.isEmpty())
            outcome->setToolTip(row.reason);
        table->setItem(r, 1, outcome);
        table->setItem(r, 2, _item(row.target.text()));
        table->setItem(r, 3, _item(cells.value(4)));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout;
    btn_copy = new QPushButton(u"Nusxalash"_s);
    btn_copy->setObjectName(u"btn_copy"_s);
    const QString text = queue.summary_text();
    connect(btn_copy, &QPushButton::clicked, this, [text] { _copy(text); });
    buttons->addWidget(btn_copy);
    buttons->addStretch(1);
    if (resume && !no_resume.isEmpty()) {
        // Every row has its end: the kept queue can only be closed.
        btn_forget = new QPushButton(u"Navbatni yopish"_s);
        btn_forget->setObjectName(u"btn_forget"_s);
        btn_forget->setToolTip(u"Saqlangan navbat yopiladi; tarix saqlanib qoladi."_s);
        btn_forget->setProperty("accent", true);
        btn_forget->setDefault(true);
        connect(btn_forget, &QPushButton::clicked, this, [this] { done(FORGET); });
        buttons->addWidget(btn_forget);
    } else if (resume) {
        btn_forget = new QPushButton(u"Navbatni yopish"_s);
        btn_forget->setObjectName(u"btn_forget"_s);
        btn_forget->setToolTip(u"Qolgan ilovalar reliz qilinmaydi; tarix saqlanib qoladi."_s);
        connect(btn_forget, &QPushButton::clicked, this, [this] { done(FORGET); });
        buttons->addWidget(btn_forget);
        auto* later = new QPushButton(u"Keyinroq"_s);
        later->setObjectName(u"btn_later"_s);
        connect(later, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(later);
        btn_resume = new QPushButton(u"Davom ettirish"_s);
        btn_resume->setObjectName(u"btn_resume"_s);
        btn_resume->setProperty("accent", true);
        connect(btn_resume, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(btn_resume);
    } else {
        auto* close = new QPushButton(u"Yopish"_s);
        close->setObjectName(u"btn_close"_s);
        close->setDefault(true);
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(close);
    }
    layout->addLayout(buttons);
}

} // namespace ferrowick::ui

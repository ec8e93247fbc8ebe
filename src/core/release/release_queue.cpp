// SPDX-License-Identifier: MIT
#include "core/release/release_queue.h"

#include "core/base/fileio.h"
#include "core/base/json_members_p.h"
#include "core/base/paths.h"
#include "core/store/secrets.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

constexpr int KEPT_FORMAT = 1;
// What the summary shows of a failure: its first line, this many characters at most.
constexpr qsizetype SHORT_REASON = 160;

constexpr std::array<std::pair<RowState, const char*>, 10> STATE_NAMES = { {
    { RowState::Waiting, "waiting" },
    { RowState::Written, "written" },
    { RowState::Building, "building" },
    { RowState::Built, "built" },
    { RowState::Uploading, "uploading" },
    { RowState::Published, "published" },
    { RowState::DryRun, "dry-run" },
    { RowState::Failed, "failed" },
    { RowState::Unknown, "unknown" },
    { RowState::Skipped, "skipped" },
} };

constexpr std::array<std::pair<NotesState, const char*>, 3> NOTES_NAMES = { {
    { NotesState::Saved, "saved" },
    { NotesState::Empty, "empty" },
    { NotesState::OverLimit, "over" },
} };

QString _short_reason(const QString& text)
{
    // Gradle's headings of a failure block say nothing about the failure itself.
    static const QStringList headings { u"FAILURE: Build failed with an exception."_s, u"* What went wrong:"_s };
    QStringList lines;
    for (const QString& line : text.split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    while (lines.size() > 1 && headings.contains(lines.first()))
        lines.removeFirst();
    if (lines.isEmpty())
        return {};
    const QString cut = first_code_points(lines.first(), SHORT_REASON);
    return cut.size() < lines.first().size() ? cut + u"..."_s : cut;
}

QString _what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

std::optional<RowState> _state_of(const QString& name)
{
    for (const auto& [state, text] : STATE_NAMES)
        if (name == QLatin1StringView(text))
            return state;
    return std::nullopt;
}

std::optional<NotesState> _notes_of(const QString& name)
{
    for (const auto& [state, text] : NOTES_NAMES)
        if (name == QLatin1StringView(text))
            return state;
    return std::nullopt;
}

QString _notes_name(NotesState notes)
{
    for (const auto& [state, text] : NOTES_NAMES)
        if (state == notes)
            return QString::fromLatin1(text);
    return {};
}

ordered_json _version_json(const Version& version)
{
    ordered_json object = ordered_json::object();
    object["name"] = version.name.toStdString();
    object["code"] = version.code;
    return object;
}

std::optional<Version> _version_of(const ordered_json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return std::nullopt;
    const auto name = it->find("name");
    const auto code = it->find("code");
    if (name == it->end() || !name->is_string() || code == it->end())
        return std::nullopt;
    const std::optional<int> number = members::int_of(*code);
    if (!number)
        return std::nullopt;
    return Version { members::text(name->get_ref<const std::string&>()), *number };
}

// Writes the target into a copy of the version file and reads it back: the writer's own
// refusals and a file that would read as another version both show here, before anything of
// the project is touched.
std::optional<QString> _read_back_problem(const AppInfo& app, const Version& target)
{
    const QString file = version_file(app);
    const std::optional<QByteArray> data = read_file(file);
    if (!data)
        return u"Versiya faylini o'qib bo'lmadi: "_s + QDir::toNativeSeparators(file);
    QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt; // nowhere to try; the real write still checks
    AppInfo copy = app;
    copy.root = dir.path();
    try {
        atomic_write(version_file(copy), version_file(copy) + u".tmp"_s, *data);
        write_version(copy, target);
        const Version back = read_version(copy);
        if (back != target)
            return u"Yozilgan versiya %1 bo'lib o'qiladi, %2 emas"_s.arg(back.text(), target.text());
    } catch (const std::exception& e) {
        // The copy's folder means nothing to the user; the project's does.
        return u"Versiyani yozib bo'lmaydi: "_s
            + _what(e).replace(QDir::toNativeSeparators(dir.path()), QDir::toNativeSeparators(app.root));
    }
    return std::nullopt;
}

// Signing problems that preflight only warns about: a queue runs unattended, so a build that
// would be signed with the debug key, or not at all, is stopped before it starts.
QStringList _signing_problems(const AppInfo& app, const SecretStore* store)
{
    QStringList problems;
    const bool has_properties = app.android_dir && QFileInfo::exists(*app.android_dir + u"/key.properties"_s);
    if (has_properties) {
        if (!app.has_keystore())
            problems << u"key.properties bor, lekin ko'rsatgan keystore fayli topilmadi."_s;
        return problems;
    }
    const KeystoreCreds creds = store ? store->keystore_creds(app.key) : KeystoreCreds();
    if (creds.empty()) {
        problems << u"Keystore sozlanmagan — release DEBUG kalit bilan imzolanadi, Play uni qabul qilmaydi. "
                    u"Keystore tugmasi orqali kiriting."_s;
        return problems;
    }
    if (creds.store_password.isEmpty() || creds.key_password.isEmpty() || creds.key_alias.trimmed().isEmpty())
        problems << u"Keystore parollari yoki alias saqlanmagan."_s;
    const QString store_file = !creds.store_file.isEmpty() ? creds.store_file : app.keystore_path.value_or(QString());
    if (store_file.isEmpty())
        problems << u"Keystore fayli topilmadi."_s;
    else if (!QFileInfo(store_file).isFile())
        problems << u"Keystore fayli topilmadi: "_s + QDir::toNativeSeparators(store_file);
    return problems;
}

QString _slot_summary(const NoteSet& notes, const Settings& settings)
{
    QStringList parts;
    for (const QString& line :
        explain_plan(notes, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too)) {
        if (line.startsWith(u'!'))
            continue;
        const qsizetype colon = line.indexOf(u": "_s);
        parts << line.left(colon).simplified();
    }
    return parts.isEmpty() ? u"matn yo'q"_s : parts.join(u"; "_s);
}

QString _duration_text(double seconds)
{
    const qint64 whole = std::llround(std::max(0.0, seconds));
    return u"%1:%2"_s.arg(whole / 60).arg(whole % 60, 2, 10, QChar(u'0'));
}

} // namespace

QString state_name(RowState state)
{
    for (const auto& [value, text] : STATE_NAMES)
        if (value == state)
            return QString::fromLatin1(text);
    return {};
}

bool QueueRow::finished() const
{
    switch (state) {
    case RowState::Published:
    case RowState::DryRun:
    case RowState::Failed:
    case RowState::Unknown:
    case RowState::Skipped:
        return true;
    default:
        return false;
    }
}

QueueRow make_row(const AppInfo& app, QueueBump bump, const QString& fmt, const QString& track, int rollout,
    std::optional<qint64> play_highest, const Settings& settings, const SecretStore* store)
{
    QueueRow row;
    row.app_key = app.key;
    row.app_name = app.name;
    row.package = app.application_id;
    row.fmt = fmt;
    row.track = track;
    row.rollout = rollout;

    QStringList early;
    bool readable = true;
    try {
        row.current = read_version(app);
    } catch (const std::exception&) {
        // check_row names the file that does not read; nothing else of the version is told.
        row.current = Version { app.version_name, app.version_code };
        readable = false;
    }
    try {
        switch (bump) {
        case QueueBump::Patch:
            row.target = core::bump(row.current, u"patch"_s);
            break;
        case QueueBump::Minor:
            row.target = core::bump(row.current, u"minor"_s);
            break;
        case QueueBump::CodeOnly:
            row.target = core::bump(row.current, u"none"_s);
            break;
        case QueueBump::AbovePlay:
            if (play_highest && *play_highest < std::numeric_limits<int>::max()) {
                row.target = Version { row.current.name, int(std::max<qint64>(*play_highest, 0) + 1) };
            } else {
                // The next code stands in until Play's codes are read.
                row.target = core::bump(row.current, u"none"_s);
                early << u"Play'dagi eng katta versionCode noma'lum — avval Play'dan kodlarni o'qing."_s;
            }
            break;
        }
    } catch (const VersionError& e) {
        row.target = row.current;
        if (readable)
            early << _what(e);
    }

    const NoteSet notes = read_notes(notes_dir(app));
    row.notes = NotesState::Empty;
    for (const auto& [locale, text] : notes.texts) {
        if (char_count(text) > MAX_LEN) {
            row.notes = NotesState::OverLimit;
            break;
        }
        if (!text.trimmed().isEmpty())
            row.notes = NotesState::Saved;
    }
    row.slot_summary = _slot_summary(notes, settings);

    row.problems = early;
    for (const QString& problem : check_row(row, app, play_highest, settings, store))
        if (!row.problems.contains(problem))
            row.problems << problem;
    return row;
}

QStringList check_row(const QueueRow& row, const AppInfo& app, std::optional<qint64> play_highest,
    const Settings& settings, const SecretStore* store)
{
    QStringList problems;
    if (app.application_id.isEmpty())
        problems << u"applicationId topilmadi — yuklab bo'lmaydi."_s;
    if (row.fmt != u"aab"_s)
        problems << u"Play Console faqat AAB qabul qiladi. Yuklash uchun AAB tanlang."_s;
    // A closed-testing or form-factor track too: the upload checks Play's list of the app's tracks.
    if (const auto problem = track_name_problem(row.track))
        problems << *problem;
    if (row.rollout < 1 || row.rollout > 100)
        problems << u"Rollout 1 dan 100 gacha foiz bo'lishi kerak: %1"_s.arg(row.rollout);

    try {
        const PreflightResult checks = preflight(app, settings, store);
        problems << checks.errors;
        if (QFileInfo(app.root).isDir())
            problems << _signing_problems(app, store);
        if (!store || !store->has_service_account())
            problems << u"Google Play service account kaliti sozlanmagan."_s;
    } catch (const std::exception& e) {
        problems << _what(e);
    }

    const NoteSet notes = read_notes(notes_dir(app));
    for (const auto& [locale, text] : notes.texts) {
        if (char_count(text) > MAX_LEN)
            problems << u"«Nima yangi» %1: %2"_s.arg(locale_title(locale), validate(text).value(0));
    }

    // A version file that does not read makes every check of the version moot.
    try {
        read_version(app);
    } catch (const std::exception& e) {
        problems << u"Versiya faylini o'qib bo'lmadi: "_s + _what(e);
        problems.removeDuplicates();
        return problems;
    }
    problems << validate(row.target, row.current);
    if (play_highest && row.target.code <= *play_highest)
        problems << u"versionCode (%1) Play'dagi eng kattasidan (%2) katta emas — Play bunday relizni rad etadi"_s
                        .arg(row.target.code)
                        .arg(*play_highest);
    if (const auto problem = _read_back_problem(app, row.target))
        problems << *problem;
    problems.removeDuplicates();
    return problems;
}

namespace {

// What the row sends, but the notes: the queue's confirmation has only the rows.
UploadRequest _row_request(const QueueRow& row, const AppInfo& app, bool dry_run)
{
    UploadRequest request(app);
    request.aab_path = row.artifact;
    request.track = row.track;
    request.dry_run = dry_run;
    if (row.rollout < 100)
        request.user_fraction = row.rollout / 100.0;
    return request;
}

} // namespace

UploadRequest queue_upload_request(const QueueRow& row, const AppInfo& app, bool dry_run)
{
    UploadRequest request = _row_request(row, app, dry_run);
    request.notes = read_notes(notes_dir(app)).texts;
    return request;
}

QStringList ReleaseQueue::problems() const
{
    QStringList out;
    for (const QueueRow& row : rows)
        for (const QString& problem : row.problems)
            out << row.app_name + u": "_s + problem;
    return out;
}

std::optional<ReleaseQueue::Next> ReleaseQueue::next() const
{
    if (m_stopped)
        return std::nullopt;
    for (int i = 0; i < int(rows.size()); ++i) {
        switch (rows[size_t(i)].state) {
        case RowState::Waiting:
            return Next { i, QueueStep::WriteVersion };
        case RowState::Written:
        case RowState::Building:
            return Next { i, QueueStep::Build };
        case RowState::Built:
        case RowState::Uploading:
            return Next { i, QueueStep::Upload };
        default:
            break;
        }
    }
    return std::nullopt;
}

bool ReleaseQueue::finished() const
{
    return std::all_of(rows.begin(), rows.end(), [](const QueueRow& row) { return row.finished(); });
}

int ReleaseQueue::finished_count() const
{
    return int(std::count_if(rows.begin(), rows.end(), [](const QueueRow& row) { return row.finished(); }));
}

void ReleaseQueue::begin(int row, QueueStep step)
{
    m_step_start = std::chrono::steady_clock::now();
    QueueRow& r = rows.at(size_t(row));
    if (step == QueueStep::Build)
        r.state = RowState::Building;
    else if (step == QueueStep::Upload)
        r.state = RowState::Uploading;
    keep();
}

void ReleaseQueue::_finish_step(int row)
{
    QueueRow& r = rows.at(size_t(row));
    if (m_step_start != std::chrono::steady_clock::time_point {}) {
        r.duration_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_step_start).count();
        m_step_start = {};
    }
    if (m_stopped && !r.finished()) {
        r.state = RowState::Skipped;
        r.reason = u"Navbat to'xtatildi"_s;
    }
}

void ReleaseQueue::_after_failure()
{
    if (stop_on_failure)
        stop();
}

void ReleaseQueue::version_written(int row)
{
    rows.at(size_t(row)).state = RowState::Written;
    _finish_step(row);
    keep();
}

void ReleaseQueue::version_failed(int row, const QString& reason)
{
    fail(row, reason);
}

void ReleaseQueue::fail(int row, const QString& reason)
{
    QueueRow& r = rows.at(size_t(row));
    r.state = RowState::Failed;
    r.reason = _short_reason(reason);
    _finish_step(row);
    _after_failure();
    keep();
}

void ReleaseQueue::build_done(int row, const BuildResult& result)
{
    QueueRow& r = rows.at(size_t(row));
    if (result.ok && result.artifact) {
        r.state = RowState::Built;
        r.artifact = *result.artifact;
        _finish_step(row);
        keep();
        return;
    }
    fail(row, result.error_summary.isEmpty() ? u"Build muvaffaqiyatsiz."_s : result.error_summary);
}

void ReleaseQueue::upload_done(int row, const PublishResult& result)
{
    QueueRow& r = rows.at(size_t(row));
    r.state = result.dry_run ? RowState::DryRun : RowState::Published;
    r.reason = _short_reason(result.message);
    r.console_url = result.console_url;
    _finish_step(row);
    keep();
}

void ReleaseQueue::upload_failed(int row, const QString& text, const std::optional<QString>& unknown_console_url)
{
    if (!unknown_console_url) {
        fail(row, text);
        return;
    }
    QueueRow& r = rows.at(size_t(row));
    r.state = RowState::Unknown;
    r.reason = _short_reason(text);
    r.console_url = *unknown_console_url;
    _finish_step(row);
    _after_failure();
    keep();
}

void ReleaseQueue::stop()
{
    m_stopped = true;
    for (QueueRow& row : rows) {
        // The row in flight is settled when its step reports.
        if (row.finished() || row.state == RowState::Building || row.state == RowState::Uploading)
            continue;
        row.state = RowState::Skipped;
        row.reason = u"Navbat to'xtatildi"_s;
    }
    keep();
}

QStringList ReleaseQueue::resume(const std::function<std::optional<Version>(const QString&)>& version_now)
{
    QStringList changes;
    for (QueueRow& row : rows) {
        switch (row.state) {
        case RowState::Waiting: {
            const std::optional<Version> now = version_now ? version_now(row.app_key) : std::nullopt;
            if (now && *now == row.target) {
                row.state = RowState::Written;
                changes << u"%1: versiya %2 allaqachon yozilgan"_s.arg(row.app_name, row.target.text());
            } else if (now && *now != row.current) {
                row.state = RowState::Failed;
                row.reason = u"Versiya fayli navbatdan tashqari o'zgargan: %1"_s.arg(now->text());
                changes << row.app_name + u": "_s + row.reason;
                _after_failure();
            }
            break;
        }
        case RowState::Building:
            row.state = RowState::Written;
            changes << u"%1: build tugamagan edi — qayta ishga tushiriladi"_s.arg(row.app_name);
            break;
        case RowState::Built:
            if (!QFileInfo(row.artifact).isFile()) {
                row.state = RowState::Written;
                changes << u"%1: AAB fayli yo'q — qayta build qilinadi"_s.arg(row.app_name);
            }
            break;
        case RowState::Uploading:
            if (dry_run) {
                // A dry run never commits: trying again is safe.
                row.state = QFileInfo(row.artifact).isFile() ? RowState::Built : RowState::Written;
                changes << u"%1: quruq sinov tugamagan edi — qayta bajariladi"_s.arg(row.app_name);
            } else {
                // Play may hold the release already; uploading again could only be refused or
                // publish twice, so the user looks first.
                row.state = RowState::Unknown;
                row.console_url = console_url(row.package, row.track, developer_id);
                row.reason = u"Yuklash tugaganini bilib bo'lmadi — Play Console'da tekshiring."_s;
                changes << row.app_name + u": "_s + row.reason;
                // The history would otherwise hold nothing of an upload that may be live.
                Entry entry;
                entry.app_key = row.app_key;
                entry.app_name = row.app_name;
                entry.package = row.package;
                entry.version = row.target.name;
                entry.version_code = int(row.target.code);
                entry.action = u"upload"_s;
                entry.fmt = row.fmt;
                entry.track = row.track;
                entry.message = u"Natija noma'lum — yuklash oxiriga yetmay dastur to'xtagan; Play Console'da "
                                u"tekshiring: "_s
                    + row.console_url;
                entry.artifact = row.artifact;
                if (row.rollout < 100)
                    entry.user_fraction = row.rollout / 100.0;
                try {
                    history::add(entry);
                } catch (const std::exception& e) {
                    changes << u"[XATO] Tarixga yozib bo'lmadi: "_s + QString::fromUtf8(e.what());
                }
            }
            break;
        default:
            break;
        }
        if (m_stopped && !row.finished()) {
            row.state = RowState::Skipped;
            row.reason = u"Navbat to'xtatildi"_s;
        }
    }
    keep();
    return changes;
}

ConfirmPlan queue_plan(const ReleaseQueue& queue, const Settings& settings)
{
    // A queue that goes on after a restart is confirmed for the rows it still has to do.
    std::vector<const QueueRow*> rows;
    for (const QueueRow& row : queue.rows)
        if (!row.finished())
            rows.push_back(&row);
    const bool dry_run = queue.dry_run;
    ConfirmPlan plan;
    plan.window_title = u"Navbatni tasdiqlang"_s;
    plan.heading = u"Navbatdan oldin tekshiring: %1 ta ilova"_s.arg(rows.size());
    plan.dry_run = dry_run;
    plan.fields = { { u"Rejim:"_s, dry_run ? u"QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s : u"HAQIQIY NASHR"_s,
        dry_run ? Tone::Good : Tone::Warn, true, u"mode_value"_s } };
    plan.table_note = queue.stop_on_failure ? u"Biror ilova xato bersa, navbat o'sha yerda to'xtaydi."_s
                                            : u"Biror ilova xato bersa, navbat keyingi ilovaga o'tadi."_s;
    plan.table_headers = { u"Ilova"_s, u"applicationId"_s, u"Versiya"_s, u"Track"_s, u"Tarqatish"_s, u"Reliz nomi"_s,
        u"Mapping va simvollar"_s, u"«Nima yangi» — Play slotlari"_s };
    // What each upload's edit carries is the single upload's plan of the row's request, so that
    // the two cannot tell it differently. The priority and the review flag come from the
    // settings alike for every row: they stand once above the table.
    const auto extras_of = [&](const QueueRow& row) {
        AppInfo app(row.app_key, row.app_name, QString(), QString());
        app.application_id = row.package;
        app.version_name = row.target.name;
        app.version_code = row.target.code;
        QMap<QString, PlanField> out;
        for (const PlanField& field : upload_extras(_row_request(row, app, dry_run), settings))
            out.insert(field.name, field);
        return out;
    };
    if (!rows.empty()) {
        const QMap<QString, PlanField> first = extras_of(*rows.front());
        for (const QString& name : { u"priority_value"_s, u"review_value"_s })
            plan.fields.push_back(first.value(name));
    }
    bool staged_any = false;
    bool production_full = false;
    QStringList production_shares;
    for (const QueueRow* row : rows) {
        const bool production = is_production_track(row->track);
        const bool staged = row->rollout < 100;
        const std::optional<double> share = staged ? std::optional<double>(row->rollout / 100.0) : std::nullopt;
        staged_any = staged_any || staged;
        if (production && !staged)
            production_full = true;
        if (production && staged && !production_shares.contains(percent_text(share)))
            production_shares << percent_text(share);
        const bool no_notes = row->slot_summary == u"matn yo'q"_s;
        const auto cell = [](const QString& value, Tone tone = Tone::Plain, bool strong = false) {
            return PlanField { QString(), value, tone, strong, QString() };
        };
        const QMap<QString, PlanField> extras = extras_of(*row);
        const auto extra = [&](const QString& name) {
            PlanField field = extras.value(name);
            field.label.clear();
            return field;
        };
        plan.table_rows.push_back({
            cell(row->app_name),
            cell(row->package),
            cell(u"%1 (versionCode %2)"_s.arg(row->target.name).arg(row->target.code)),
            cell(row->track, production ? Tone::Danger : Tone::Plain, production),
            extra(u"rollout_value"_s),
            extra(u"release_name_value"_s),
            extra(u"mapping_value"_s),
            cell(no_notes ? u"matn yo'q — reliz «Nima yangi»siz chiqadi"_s : row->slot_summary,
                no_notes ? Tone::Warn : Tone::Plain),
        });
    }
    if (settings.managed_publishing_reminder)
        plan.notes.push_back({ PlanNote::Kind::Reminder, reminder_text(), Tone::Warn });
    if (staged_any)
        plan.notes.push_back({ PlanNote::Kind::Staged,
            u"Bosqichli qatorlar (inProgress) faqat ko'rsatilgan foizdagi foydalanuvchilarga chiqadi; qolganlarda "
            u"avvalgi reliz qoladi."_s,
            Tone::Warn });
    // A production row at 100 % goes to everybody, whatever the staged ones beside it do.
    if (!dry_run && (production_full || !production_shares.isEmpty()))
        plan.notes.push_back({ PlanNote::Kind::Production,
            production_warning(production_full ? QStringList() : production_shares), Tone::Danger });
    plan.agreement = agreement_text(dry_run);
    plan.ok_text = dry_run ? u"Quruq sinov"_s : u"Play'ga yuklash"_s;
    return plan;
}

QString ReleaseQueue::outcome_text(const QueueRow& row)
{
    switch (row.state) {
    case RowState::Waiting:
        return u"Kutmoqda"_s;
    case RowState::Written:
        return u"Versiya yozildi"_s;
    case RowState::Building:
        return u"Build ketmoqda"_s;
    case RowState::Built:
        return u"Build tayyor"_s;
    case RowState::Uploading:
        return u"Yuklanmoqda"_s;
    case RowState::Published:
        return u"Nashr qilindi -> "_s + row.track + (row.rollout < 100 ? u" (%1%)"_s.arg(row.rollout) : QString());
    case RowState::DryRun:
        return u"Quruq sinov o'tdi (%1)"_s.arg(
            row.rollout < 100 ? u"%1, %2%"_s.arg(row.track).arg(row.rollout) : row.track);
    case RowState::Failed:
        return u"Xato: "_s + row.reason;
    case RowState::Unknown:
        return u"Natija noma'lum — Play Console'da tekshiring: "_s + row.console_url;
    case RowState::Skipped:
        return u"O'tkazib yuborildi"_s;
    }
    return {};
}

QString ReleaseQueue::count_text() const
{
    // In the order a reader looks for them; an unknown outcome is never counted as done.
    const std::array<std::pair<RowState, QString>, 5> kinds = { {
        { RowState::Published, u"nashr qilindi"_s },
        { RowState::DryRun, u"quruq sinov o'tdi"_s },
        { RowState::Failed, u"xato"_s },
        { RowState::Unknown, u"noma'lum"_s },
        { RowState::Skipped, u"o'tkazib yuborildi"_s },
    } };
    QStringList parts;
    for (const auto& [state, text] : kinds) {
        const auto count = std::count_if(rows.begin(), rows.end(), [state](const QueueRow& row) { return row.state == state; });
        if (count > 0)
            parts << u"%1 %2"_s.arg(count).arg(text);
    }
    if (const int left = int(rows.size()) - finished_count(); left > 0)
        parts << u"%1 qolgan"_s.arg(left);
    return parts.join(u", "_s);
}

QString ReleaseQueue::summary_text() const
{
    QStringList lines { u"Ilova\tapplicationId\tNatija\tVersiya\tVaqt"_s };
    for (const QueueRow& row : rows)
        lines << QStringList { row.app_name, row.package, outcome_text(row), row.target.text(),
            _duration_text(row.duration_s) }
                     .join(u'\t');
    return lines.join(u'\n');
}

ordered_json ReleaseQueue::to_json() const
{
    ordered_json object = ordered_json::object();
    object["format"] = KEPT_FORMAT;
    object["started"] = started.toStdString();
    object["dry_run"] = dry_run;
    object["stop_on_failure"] = stop_on_failure;
    object["stopped"] = m_stopped;
    object["developer_id"] = developer_id.toStdString();
    ordered_json list = ordered_json::array();
    for (const QueueRow& row : rows) {
        ordered_json r = ordered_json::object();
        r["app_key"] = row.app_key.toStdString();
        r["app_name"] = row.app_name.toStdString();
        r["package"] = row.package.toStdString();
        r["current"] = _version_json(row.current);
        r["target"] = _version_json(row.target);
        r["notes"] = _notes_name(row.notes).toStdString();
        r["fmt"] = row.fmt.toStdString();
        r["track"] = row.track.toStdString();
        r["rollout"] = row.rollout;
        r["slot_summary"] = row.slot_summary.toStdString();
        r["state"] = state_name(row.state).toStdString();
        r["reason"] = row.reason.toStdString();
        r["console_url"] = row.console_url.toStdString();
        r["artifact"] = row.artifact.toStdString();
        r["duration_s"] = std::isfinite(row.duration_s) ? row.duration_s : 0.0;
        list.push_back(std::move(r));
    }
    object["rows"] = std::move(list);
    return object;
}

std::optional<ReleaseQueue> ReleaseQueue::from_json(const ordered_json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto format = value.find("format");
    if (format == value.end() || members::int_of(*format) != KEPT_FORMAT)
        return std::nullopt;
    const auto list = value.find("rows");
    if (list == value.end() || !list->is_array())
        return std::nullopt;

    ReleaseQueue queue;
    members::read(value, "started", queue.started);
    members::read(value, "dry_run", queue.dry_run);
    members::read(value, "stop_on_failure", queue.stop_on_failure);
    members::read(value, "stopped", queue.m_stopped);
    members::read(value, "developer_id", queue.developer_id);
    for (const ordered_json& item : *list) {
        if (!item.is_object())
            return std::nullopt;
        QueueRow row;
        members::read(item, "app_key", row.app_key);
        QString state_text;
        QString notes_text;
        members::read(item, "state", state_text);
        members::read(item, "notes", notes_text);
        const auto state = _state_of(state_text);
        const auto current = _version_of(item, "current");
        const auto target = _version_of(item, "target");
        if (row.app_key.isEmpty() || !state || !current || !target)
            return std::nullopt;
        row.state = *state;
        row.current = *current;
        row.target = *target;
        row.notes = _notes_of(notes_text).value_or(NotesState::Empty);
        members::read(item, "app_name", row.app_name);
        members::read(item, "package", row.package);
        members::read(item, "fmt", row.fmt);
        members::read(item, "track", row.track);
        members::read(item, "rollout", row.rollout);
        members::read(item, "slot_summary", row.slot_summary);
        members::read(item, "reason", row.reason);
        members::read(item, "console_url", row.console_url);
        members::read(item, "artifact", row.artifact);
        members::read(item, "duration_s", row.duration_s);
        queue.rows.push_back(std::move(row));
    }
    return queue;
}

namespace {

void _write_kept(const QString& path, const QByteArray& data)
{
    make_dirs(QFileInfo(path).absolutePath());
    const FileLock lock(path);
    atomic_write(path, unique_tmp_path(path), data);
}

} // namespace

QueueLock::QueueLock()
    : QueueLock(ReleaseQueue::default_path())
{ }

QueueLock::QueueLock(const QString& kept_path)
    : m_lock(path_for(kept_path))
{
    std::optional<RunHolder> holder;
    try {
        holder = m_lock.take();
    } catch (const FileError& e) {
        throw FileError(QString(u"Navbat qulfini olib bo'lmadi: "_s + QString::fromUtf8(e.what())).toStdString());
    }
    if (holder)
        throw QueueBusy(busy_text(u"navbat"_s, *holder, m_lock.path()).toStdString());
}

QString QueueLock::path_for(const QString& kept_path)
{
    return QFileInfo(kept_path).absoluteDir().filePath(u"queue.lock"_s);
}

struct QueueKeeper::Impl {
    struct Job {
        QString path;
        std::optional<QByteArray> data; // nothing: remove the file
        std::shared_ptr<QueueLock> lock; // set: let go of it, nothing else
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool working = false;
    bool stopping = false;
    QStringList errors;
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return; // stopping, and nothing left
            Job job = std::move(jobs.front());
            jobs.pop_front();
            working = true;
            lock.unlock();
            QString error;
            try {
                if (job.lock)
                    job.lock.reset();
                else if (job.data)
                    _write_kept(job.path, *job.data);
                else
                    ReleaseQueue::forget(job.path);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            lock.lock();
            working = false;
            if (!error.isEmpty())
                errors << error;
            changed.notify_all();
        }
    }

    void post(Job job)
    {
        {
            const std::lock_guard lock(mutex);
            // Only the newest text of a file matters; one not yet started is replaced.
            if (!jobs.empty() && jobs.back().path == job.path && jobs.back().data && job.data)
                jobs.back() = std::move(job);
            else
                jobs.push_back(std::move(job));
        }
        changed.notify_all();
    }
};

QueueKeeper::QueueKeeper()
    : m(std::make_unique<Impl>())
{
    m->thread = std::thread([this] { m->run(); });
}

QueueKeeper::~QueueKeeper()
{
    {
        const std::lock_guard lock(m->mutex);
        m->stopping = true;
    }
    m->changed.notify_all();
    m->thread.join();
}

void QueueKeeper::write(const QString& path, const QByteArray& data)
{
    m->post({ path, data, nullptr });
}

void QueueKeeper::remove(const QString& path)
{
    m->post({ path, std::nullopt, nullptr });
}

void QueueKeeper::let_go(QueueLock lock)
{
    m->post({ {}, std::nullopt, std::make_shared<QueueLock>(std::move(lock)) });
}

void QueueKeeper::flush()
{
    std::unique_lock lock(m->mutex);
    m->changed.wait(lock, [this] { return m->jobs.empty() && !m->working; });
}

QStringList QueueKeeper::take_errors()
{
    const std::lock_guard lock(m->mutex);
    QStringList errors;
    errors.swap(m->errors);
    return errors;
}

void ReleaseQueue::keep() const
{
    if (m_path.isEmpty())
        return;
    QByteArray data = dump_json(to_json(), 2);
    if (m_keeper)
        m_keeper->write(m_path, data);
    else
        _write_kept(m_path, data);
}

std::optional<ReleaseQueue> ReleaseQueue::load(const QString& path, QString* problem)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // A file that another process is replacing is read whole, before or after, never taken
    // for a broken one and moved aside.
    const FileLock lock(path);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString why;
    std::optional<ReleaseQueue> queue;
    if (const std::optional<QByteArray> data = read_file(path)) {
        if (const std::optional<ordered_json> value = parse_json(*data, &why)) {
            queue = from_json(*value);
            if (!queue)
                why = u"navbat holati emas"_s;
        }
    } else {
        why = u"o'qib bo'lmadi"_s;
    }
    if (queue) {
        queue->m_path = path;
        return queue;
    }

    // Nothing is lost: the file stays beside, under a name of its own.
    QString side = path + u".bad"_s;
    const QString stamped = side + u'-' + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    for (int n = 1; QFileInfo::exists(side); ++n)
        side = n == 1 ? stamped : stamped + u'-' + QString::number(n);
    const bool moved = QFile::rename(path, side);
    if (problem) {
        *problem = moved ? u"Navbat holati fayli buzilgan (%1) — e'tiborsiz qoldirildi, nusxasi: %2"_s.arg(
                       why, QDir::toNativeSeparators(side))
                         : u"Navbat holati fayli buzilgan (%1) — e'tiborsiz qoldirildi: %2"_s.arg(
                             why, QDir::toNativeSeparators(path));
    }
    return std::nullopt;
}

void ReleaseQueue::forget(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    const FileLock lock(path);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw_file_error(u"Faylni o'chirib bo'lmadi"_s, path, QString());
}

QString ReleaseQueue::default_path()
{
    return QDir(app_data_dir()).filePath(u"queue.json"_s);
}

} // namespace ferrowick::core

// SPDX-License-Identifier: MIT
// The commands that read and write the workspace: scan, show, version, notes, history.
#include "cli/commands.h"

#include "core/project/changes.h"

#include "core/base/fileio.h"
#include "core/project/versioning.h"
#include "core/project/whatsnew.h"
#include "core/release/release.h"
#include "core/store/history.h"
#include "core/store/secrets.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace ferrowick::cli {

using core::ordered_json;

namespace {

// Far above any notes text (500 characters, up to four bytes each), far below what hurts.
constexpr qint64 MAX_NOTES_FILE_SIZE = 64 * 1024;

const QStringList COLUMNS
    = { u"Ilova"_s, u"Papka"_s, u"applicationId"_s, u"Versiya"_s, u"targetSdk"_s, u"Keystore"_s, u"Git"_s, u"Tur"_s };

std::string _s(const QString& text)
{
    return text.toStdString();
}

// Paths as the system writes them (backslashes on Windows), in JSON too.
std::string _path(const QString& path)
{
    return _s(QDir::toNativeSeparators(path));
}

ordered_json _optional_path(const std::optional<QString>& path)
{
    return path ? ordered_json(_path(*path)) : ordered_json();
}

ordered_json _optional(const std::optional<int>& value)
{
    return value ? ordered_json(*value) : ordered_json();
}

ordered_json _list(const QStringList& list)
{
    ordered_json out = ordered_json::array();
    for (const QString& item : list)
        out.push_back(_s(item));
    return out;
}

// Stable ids of the scan's warnings and notes, for scripts that act on one of them; the
// texts may be reworded, the ids stay.
QString _finding_id(const QString& text)
{
    static const std::pair<const char*, const char*> IDS[] = {
        { "targetSdk aniqlanmadi", "target_sdk_unknown" },
        { "targetSdk android/build.gradle", "target_sdk_from_root_gradle" },
        { "applicationId topilmadi", "application_id_missing" },
        { "keystore topilmadi", "keystore_missing" },
        { "whatsnew papkasi yo'q", "notes_folder_missing" },
        { "versionCode topilmadi", "version_code_missing" },
        { "android/app/build.gradle topilmadi", "gradle_file_missing" },
        { "android/ papkasi yo'q", "android_folder_missing" },
        { "app.config.js mavjud", "dynamic_expo_config" },
    };
    for (const auto& [start, id] : IDS)
        if (text.startsWith(QString::fromUtf8(start)))
            return QString::fromLatin1(id);
    if (text.startsWith(u"targetSdk "_s) && text.contains(u" < "_s))
        return u"target_sdk_low"_s;
    return u"other"_s;
}

ordered_json _findings(const QStringList& texts)
{
    ordered_json out = ordered_json::array();
    for (const QString& text : texts)
        out.push_back({ { "id", _s(_finding_id(text)) }, { "text", _s(text) } });
    return out;
}

ordered_json _app_json(const core::AppInfo& app, const core::Settings& settings)
{
    const std::optional<bool> sdk_ok = app.target_sdk_ok(settings.required_target_sdk);
    return {
        { "key", _s(app.key) },
        { "name", _s(app.name) },
        { "kind", _s(app.kind) },
        { "root", _path(app.root) },
        { "application_id", _s(app.application_id) },
        { "version_name", _s(app.version_name) },
        { "version_code", app.version_code },
        { "version", _s(app.version_full()) },
        { "target_sdk", _optional(app.target_sdk) },
        { "target_sdk_ok", sdk_ok ? ordered_json(*sdk_ok) : ordered_json() },
        { "compile_sdk", _optional(app.compile_sdk) },
        { "min_sdk", _optional(app.min_sdk) },
        { "keystore_path", _optional_path(app.keystore_path) },
        { "has_keystore", app.has_keystore() },
        { "key_properties", _optional_path(app.key_properties) },
        { "whatsnew_dir", _optional_path(app.whatsnew_dir) },
        { "git",
            { { "is_repo", app.git.is_repo }, { "branch", _s(app.git.branch) }, { "ahead", app.git.ahead },
                { "behind", app.git.behind }, { "dirty", app.git.dirty }, { "dirty_files", app.git.dirty_files },
                { "summary", _s(app.git.summary()) } } },
        { "warnings", _findings(app.warnings) },
        { "notes", _findings(app.notes) },
    };
}

// Columns padded to their widest cell.
QStringList _table(const QList<QStringList>& rows)
{
    QList<qsizetype> widths;
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row.at(i).size());
        }
    QStringList out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += (i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i));
        out << line;
    }
    return out;
}

QString _sdk_text(const core::AppInfo& app, const core::Settings& settings)
{
    const int required = settings.required_target_sdk;
    const std::optional<bool> ok = app.target_sdk_ok(required);
    if (!ok)
        return u"aniqlanmadi (meros/o'zgaruvchi) — qo'lda tekshiring"_s;
    if (*ok)
        return u"%1  (talab %2 — OK)"_s.arg(*app.target_sdk).arg(required);
    return u"%1 — ESKIRGAN. Play %2 dan keyin talab: %3"_s.arg(
        QString::number(*app.target_sdk), settings.target_sdk_deadline, QString::number(required));
}

// "uz", "ru" and "en", or a locale of ORDER itself.
std::optional<QString> _locale(const QString& lang)
{
    const QString lowered = lang.trimmed().toLower();
    for (const QString& locale : core::order())
        if (locale.toLower() == lowered || locale.section(u'-', 0, 0).toLower() == lowered)
            return locale;
    return std::nullopt;
}

ordered_json _notes_json(const core::NoteSet& notes, const core::Settings& settings)
{
    ordered_json texts = ordered_json::object();
    for (const auto& [locale, text] : notes.texts) {
        const core::NotesCount count = core::notes_count(text);
        texts[_s(locale)]
            = { { "title", _s(core::locale_title(locale)) }, { "text", _s(text) }, { "chars", core::char_count(text) },
                  { "counter", _s(count.text) }, { "problems", _list(core::validate(text)) },
                  { "file",
                      _optional_path(notes.source_files.contains(locale)
                              ? std::optional<QString>(notes.source_files.value(locale))
                              : std::nullopt) } };
    }
    ordered_json sent = ordered_json::array();
    for (const core::ReleaseNote& note : core::release_notes_for(notes.texts, settings))
        sent.push_back({ { "language", _s(note.language) }, { "text", _s(note.text) } });
    return { { "folder", _path(notes.directory) }, { "texts", texts },
        { "plan",
            _list(core::explain_plan(
                notes.texts, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too)) },
        { "release_notes", sent }, { "problems", _list(core::notes_problems(notes.texts)) } };
}

QStringList _notes_lines(const core::NoteSet& notes, const core::Settings& settings)
{
    QStringList out;
    out << u"Papka: "_s + QDir::toNativeSeparators(notes.directory);
    for (const auto& [locale, text] : notes.texts) {
        out << QString() << u"[%1] %2 — %3"_s.arg(locale, core::locale_title(locale), core::notes_count(text).text);
        if (!text.isEmpty())
            out << text.split(u'\n');
    }
    out << QString() << core::notes_plan_text(notes.texts, settings).split(u'\n');
    const QStringList problems = core::notes_problems(notes.texts);
    if (!problems.isEmpty())
        out << QString() << core::bullets(problems).split(u'\n');
    return out;
}

} // namespace

int cmd_scan(Context& ctx)
{
    const QCommandLineOption no_git(u"no-git"_s, u"Git holatini o'qimaydi (tezroq)."_s);
    const QCommandLineOption changed_since(u"changed-since"_s,
        u"Faqat papkasi shu git reviziyasidan beri o'zgargan ilovalar (commitlar va ishchi daraxt, "
        u"kuzatilmagan fayllar ham)."_s,
        u"reviziya"_s);
    const Usage usage { u"scan"_s, u"[--no-git] [--changed-since REVIZIYA] [--json]"_s,
        u"Ishchi papkani skanerlaydi: har bir ilova bir qatorda, yoki JSON yozuvlar."_s,
        { no_git, changed_since, json_option() }, 0 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    const auto scanned = scan_apps(ctx, !parser.isSet(no_git));
    if (!scanned)
        return EXIT_FAILED;
    std::vector<core::AppInfo> apps = *scanned;
    if (parser.isSet(changed_since)) {
        const QString since = parser.value(changed_since);
        if (since.isEmpty() || since.startsWith(u'-'))
            return usage_error(ctx, usage, u"--changed-since uchun git reviziyasi kerak (masalan origin/main)"_s);
        try {
            const core::ChangedApps changed = core::changed_since(apps, since);
            for (const QString& note : changed.notes)
                ctx.console.info(u"[GIT] "_s + note);
            std::erase_if(apps, [&](const core::AppInfo& app) { return !changed.keys.contains(app.key); });
        } catch (const core::ChangeError& e) {
            ctx.console.error(u"precheck"_s, QString::fromUtf8(e.what()));
            return EXIT_FAILED;
        }
    }
    if (parser.isSet(u"json"_s)) {
        ordered_json list = ordered_json::array();
        for (const core::AppInfo& app : apps)
            list.push_back(_app_json(app, ctx.settings));
        ctx.console.result_json(list, "apps");
    } else {
        QList<QStringList> rows { COLUMNS };
        for (const core::AppInfo& app : apps)
            rows << core::table_cells(app, ctx.settings);
        for (const QString& line : _table(rows))
            ctx.console.result(line);
    }
    ctx.console.info(u"%1 ta loyiha"_s.arg(apps.size()));
    return EXIT_DONE;
}

int cmd_show(Context& ctx)
{
    const Usage usage { u"show"_s, u"ILOVA [--json]"_s,
        u"Bitta ilovaning yozuvi, ogohlantirishlari, versiyasi va «Nima yangi» holati. ILOVA — papka kaliti, "
        u"applicationId yoki nomi."_s,
        { json_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    const auto app = resolve_app(ctx, parser.positionalArguments().first(), true);
    if (!app)
        return EXIT_FAILED;
    const core::NoteSet notes = core::read_notes(core::notes_dir(*app));
    if (parser.isSet(u"json"_s)) {
        ordered_json record = _app_json(*app, ctx.settings);
        record["whatsnew"] = _notes_json(notes, ctx.settings);
        ctx.console.result_json(record, "app");
        return EXIT_DONE;
    }
    QStringList lines;
    lines << app->name;
    lines << u"applicationId:  "_s + (app->application_id.isEmpty() ? u"— (topilmadi)"_s : app->application_id);
    lines << u"Papka:          "_s + QDir::toNativeSeparators(app->root) + u"  ("_s + app->key + u')';
    lines << u"Tur:            "_s + app->kind;
    lines << u"Versiya:        "_s + (app->version_full().isEmpty() ? u"—"_s : app->version_full());
    lines << u"targetSdk:      "_s + _sdk_text(*app, ctx.settings);
    lines << u"Keystore:       "_s
            + (app->has_keystore() ? QDir::toNativeSeparators(*app->keystore_path)
                                   : u"topilmadi — 'Keystore...' tugmasidan sozlang"_s);
    lines << u"Git:            "_s + app->git.summary();
    if (!(app->warnings + app->notes).isEmpty())
        lines << QString() << core::bullets(app->warnings + app->notes).split(u'\n');
    lines << QString() << u"«Nima yangi»"_s << _notes_lines(notes, ctx.settings);
    for (const QString& line : std::as_const(lines))
        ctx.console.result(line);
    return EXIT_DONE;
}

int cmd_version(Context& ctx)
{
    const QCommandLineOption set(u"set"_s, u"Shu versiyani yozadi, masalan 1.4.2+19."_s, u"NOM+KOD"_s);
    const QCommandLineOption bump(
        u"bump"_s, u"Versiyani oshirib yozadi: patch, minor, major yoki code (faqat kod +1)."_s, u"qism"_s);
    const QCommandLineOption next_from_play(
        u"next-from-play"_s, u"versionCode'ni Play'dagi eng kattasidan bitta ko'p qilib yozadi."_s);
    const Usage usage { u"version"_s,
        u"ILOVA [--set NOM+KOD | --bump patch|minor|major|code | --next-from-play] [--yes] [--key-file FAYL]"_s,
        u"Ilovaning versiyasini ko'rsatadi yoki uning versiya fayliga yozadi (oynadagi tekshiruvlar bilan)."_s,
        { set, bump, next_from_play, yes_option(), key_file_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    const int chosen = int(parser.isSet(set)) + int(parser.isSet(bump)) + int(parser.isSet(next_from_play));
    if (chosen > 1)
        return usage_error(ctx, usage, u"--set, --bump va --next-from-play dan faqat bittasi beriladi"_s);
    const QStringList parts = { u"patch"_s, u"minor"_s, u"major"_s, u"code"_s };
    if (parser.isSet(bump) && !parts.contains(parser.value(bump)))
        return usage_error(ctx, usage, u"--bump qiymati patch, minor, major yoki code bo'lishi kerak"_s);
    ctx.console.set_assume_yes(parser.isSet(u"yes"_s));

    auto app = resolve_app(ctx, parser.positionalArguments().first(), false);
    if (!app)
        return EXIT_FAILED;
    core::Version current { app->version_name, app->version_code };
    try {
        current = core::read_version(*app);
    } catch (const std::exception& e) {
        if (chosen == 0 || parser.isSet(bump)) {
            ctx.console.error(u"io"_s, u"Versiya faylini o'qib bo'lmadi: "_s + QString::fromUtf8(e.what()));
            return EXIT_FAILED;
        }
    }
    if (chosen == 0) {
        ctx.console.result(current.text());
        ctx.console.add_json({ { "version", _s(current.text()) }, { "version_name", _s(current.name) },
            { "version_code", current.code } });
        return EXIT_DONE;
    }

    core::Version wanted;
    try {
        if (parser.isSet(set)) {
            wanted = core::parse_version_text(parser.value(set));
        } else if (parser.isSet(bump)) {
            wanted = core::bump_version(current, parser.value(bump));
        } else {
            auto opened = open_play(ctx, usage, parser, QString(), *app);
            if (const int* code = std::get_if<int>(&opened))
                return *code;
            PlayOpening& play = std::get<PlayOpening>(opened);
            ConsoleHost host(ctx);
            // A failed reading is this command's own line, with Play's text.
            host.report_read_failure(false);
            const auto flow = core::ReleaseFlow::create(host, ctx.settings, &play.secrets->store_for(app->key));
            flow->verify(*app, play.sa_json);
            ctx.console.set_mask(nullptr);
            if (host.verified() && !host.verified()->ok) {
                ctx.console.error(u"play_refused"_s, host.verified()->text);
                return EXIT_FAILED;
            }
            if (flow->end() != core::FlowEnd::Done || !host.verified())
                return host.exit_code(flow->end());
            const core::VerifyOutcome& outcome = *host.verified();
            for (const QString& line : core::track_lines(outcome.releases))
                ctx.console.info(line);
            const auto next = core::next_free_code(outcome.releases, QString::number(current.code));
            if (!next) {
                ctx.console.info(
                    u"[PLAY] versionCode %1 Play'dagilardan katta — o'zgartirish shart emas."_s.arg(current.code));
                ctx.console.result(current.text());
                ctx.console.add_json({ { "version", _s(current.text()) }, { "version_name", _s(current.name) },
                    { "version_code", current.code } });
                ctx.console.add_json({ { "version", _s(current.text()) }, { "version_name", _s(current.name) },
                    { "version_code", current.code } });
                return EXIT_DONE;
            }
            if (*next > std::numeric_limits<int>::max()) {
                ctx.console.error(
                    u"play_refused"_s, u"Play'dagi versionCode juda katta: "_s + QString::number(*next - 1));
                return EXIT_FAILED;
            }
            wanted = core::Version { current.name, int(*next) };
        }
    } catch (const core::VersionError& e) {
        ctx.console.error(u"precheck"_s, QString::fromUtf8(e.what()));
        return parser.isSet(set) ? EXIT_USAGE : EXIT_FAILED;
    } catch (const std::exception& e) {
        ctx.console.error(u"io"_s, QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }

    std::optional<QString> path;
    try {
        path = core::write_version_checked(
            *app, wanted, [&ctx](const QString& title, const QString& text) { return ctx.console.ask(title, text); });
    } catch (const core::VersionError& e) {
        // --yes answers questions; it cannot make such a version possible.
        ctx.console.error(u"precheck"_s, QString::fromUtf8(e.what()));
        return parser.isSet(set) ? EXIT_USAGE : EXIT_FAILED;
    } catch (const std::exception& e) {
        ctx.console.error(u"io"_s, u"Yozib bo'lmadi: "_s + QString::fromUtf8(e.what()));
        return EXIT_FAILED;
    }
    if (!path) {
        ctx.console.info(u"[VERSIYA] Yozilmadi."_s);
        return stopped(ctx);
    }
    ctx.console.info(core::version_written_line(*app, wanted, *path));
    ctx.console.result(wanted.text());
    ctx.console.add_json({ { "version", _s(wanted.text()) }, { "version_name", _s(wanted.name) },
        { "version_code", wanted.code }, { "file", _s(QDir::toNativeSeparators(*path)) } });
    return EXIT_DONE;
}

int cmd_notes(Context& ctx)
{
    const QCommandLineOption lang(u"lang"_s, u"Til: uz, ru yoki en."_s, u"til"_s);
    const QCommandLineOption set_file(u"set-file"_s, u"Shu tilning matnini fayldan (UTF-8) olib yozadi."_s, u"fayl"_s);
    const QCommandLineOption clear(u"clear"_s, u"Shu tilning matn faylini o'chiradi."_s);
    const Usage usage { u"notes"_s, u"ILOVA [--lang uz|ru|en] [--set-file FAYL | --clear] [--json]"_s,
        u"«Nima yangi» matnlarini, ularning 500 belgilik chegarasini va Play slotlari rejasini ko'rsatadi, "
        u"yoki bitta tilning matnini yozadi."_s,
        { lang, set_file, clear, json_option() }, 1 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    if (parser.isSet(set_file) && parser.isSet(clear))
        return usage_error(ctx, usage, u"--set-file va --clear birga berilmaydi"_s);
    std::optional<QString> locale;
    if (parser.isSet(lang)) {
        locale = _locale(parser.value(lang));
        if (!locale)
            return usage_error(ctx, usage, u"--lang qiymati uz, ru yoki en bo'lishi kerak"_s);
    }
    const bool writes = parser.isSet(set_file) || parser.isSet(clear);
    if (writes && !locale)
        return usage_error(ctx, usage, u"yozish uchun --lang ham kerak"_s);

    const auto app = resolve_app(ctx, parser.positionalArguments().first(), false);
    if (!app)
        return EXIT_FAILED;
    const QString folder = core::notes_dir(*app);
    core::NoteSet notes = core::read_notes(folder);

    if (parser.isSet(set_file)) {
        // A device, a FIFO or a huge file would be read without end; nothing is written then.
        const QString source = QDir::toNativeSeparators(parser.value(set_file));
        core::ReadFault fault = core::ReadFault::None;
        QString reason;
        const std::optional<QByteArray> data
            = core::read_regular_file(parser.value(set_file), MAX_NOTES_FILE_SIZE, &fault, &reason);
        if (!data) {
            QString message;
            switch (fault) {
            case core::ReadFault::Missing:
                message = u"Fayl topilmadi: "_s + source;
                break;
            case core::ReadFault::NotRegular:
                message = u"Oddiy fayl emas: "_s + source;
                break;
            case core::ReadFault::TooLarge:
                message = u"Fayl %1 KiB dan katta — «Nima yangi» matni emas: %2"_s.arg(MAX_NOTES_FILE_SIZE / 1024)
                              .arg(source);
                break;
            case core::ReadFault::None:
            case core::ReadFault::Unreadable:
                message = u"Faylni o'qib bo'lmadi: %1 (%2)"_s.arg(source, reason);
                break;
            }
            ctx.console.error(u"io"_s, message);
            return EXIT_FAILED;
        }
        QString text = QString::fromUtf8(*data);
        text.replace(u"\r\n"_s, u"\n"_s);
        text = text.trimmed();
        if (text.isEmpty())
            return usage_error(ctx, usage, u"fayl bo'sh; matnni o'chirish uchun --clear"_s);
        core::NoteSet one;
        one.directory = notes.directory;
        one.source_files = notes.source_files;
        one.set(*locale, text);
        try {
            const QStringList written = core::write_notes(folder, one);
            ctx.console.info(u"[NIMA YANGI] %1 saqlandi: %2"_s.arg(core::locale_title(*locale), written.join(u", "_s)));
        } catch (const std::exception& e) {
            ctx.console.error(u"io"_s, u"Yozib bo'lmadi: "_s + QString::fromUtf8(e.what()));
            return EXIT_FAILED;
        }
        notes = core::read_notes(folder);
    } else if (parser.isSet(clear)) {
        const QString file = notes.source_files.value(*locale);
        if (!file.isEmpty()) {
            if (!QFile::remove(file)) {
                ctx.console.error(u"io"_s, u"Faylni o'chirib bo'lmadi: "_s + QDir::toNativeSeparators(file));
                return EXIT_FAILED;
            }
            ctx.console.info(
                u"[NIMA YANGI] %1 o'chirildi: %2"_s.arg(core::locale_title(*locale), QDir::toNativeSeparators(file)));
        }
        notes = core::read_notes(folder);
    }

    if (parser.isSet(u"json"_s)) {
        ctx.console.result_json(_notes_json(notes, ctx.settings), "notes");
        return EXIT_DONE;
    }
    if (locale) {
        const QString text = notes.get(*locale);
        if (!text.isEmpty())
            ctx.console.result(text);
        ctx.console.info(u"[%1] %2"_s.arg(*locale, core::notes_count(text).text));
        for (const QString& problem : core::validate(text))
            ctx.console.info(u"• "_s + core::locale_title(*locale) + u": "_s + problem);
        ctx.console.info(core::notes_plan_text(notes.texts, ctx.settings));
        return EXIT_DONE;
    }
    for (const QString& line : _notes_lines(notes, ctx.settings))
        ctx.console.result(line);
    return EXIT_DONE;
}

int cmd_history(Context& ctx)
{
    const QCommandLineOption app(u"app"_s, u"Faqat shu ilova (papka kaliti, applicationId yoki nomi)."_s, u"ilova"_s);
    const QCommandLineOption limit(u"limit"_s, u"Eng ko'pi bilan shuncha yozuv (standart 200)."_s, u"N"_s);
    const Usage usage { u"history"_s, u"[--app ILOVA] [--limit N] [--json]"_s,
        u"Relizlar tarixi: build va yuklashlar, eng yangisi birinchi."_s, { app, limit, json_option() }, 0 };
    QCommandLineParser parser;
    if (const auto end = parse(ctx, usage, parser))
        return *end;
    int count = core::history::DEFAULT_LIMIT;
    if (parser.isSet(limit)) {
        bool ok = false;
        count = parser.value(limit).toInt(&ok);
        if (!ok || count <= 0)
            return usage_error(ctx, usage, u"--limit musbat butun son bo'lishi kerak"_s);
    }
    const QString wanted = parser.value(app).trimmed();
    QList<core::Entry> entries = core::history::load(parser.isSet(app) ? std::numeric_limits<int>::max() : count);
    if (parser.isSet(app)) {
        QList<core::Entry> kept;
        for (const core::Entry& entry : std::as_const(entries))
            if (kept.size() < count
                && (entry.app_key == wanted || entry.package == wanted
                    || entry.app_name.compare(wanted, Qt::CaseInsensitive) == 0))
                kept << entry;
        entries = kept;
    }
    if (parser.isSet(u"json"_s)) {
        ordered_json list = ordered_json::array();
        for (const core::Entry& entry : std::as_const(entries)) {
            list.push_back({ { "ts", _s(entry.ts) }, { "app_key", _s(entry.app_key) },
                { "app_name", _s(entry.app_name) }, { "package", _s(entry.package) }, { "version", _s(entry.version) },
                { "version_code", entry.version_code }, { "action", _s(entry.action) }, { "fmt", _s(entry.fmt) },
                { "track", _s(entry.track) }, { "ok", entry.ok }, { "message", _s(entry.message) },
                { "artifact", _s(entry.artifact) }, { "duration_s", entry.duration_s }, { "langs", _list(entry.langs) },
                { "dry_run", entry.dry_run },
                { "user_fraction", entry.user_fraction ? ordered_json(*entry.user_fraction) : ordered_json() } });
        }
        ctx.console.result_json(list, "entries");
        return EXIT_DONE;
    }
    QList<QStringList> rows { { u"Sana"_s, u"Ilova"_s, u"Versiya"_s, u"Amal"_s, u"Format"_s, u"Track"_s, u"Natija"_s,
        u"Izoh"_s } };
    for (const core::Entry& entry : std::as_const(entries)) {
        QString message = entry.message;
        message.replace(u'\n', u' ');
        const QString version = entry.version_code == 0
            ? entry.version
            : u"%1+%2"_s.arg(entry.version, QString::number(entry.version_code));
        rows << QStringList { entry.when(), entry.app_name, version, entry.action, entry.fmt, entry.track,
            entry.status_text(), core::first_code_points(message, 160) };
    }
    if (entries.isEmpty())
        ctx.console.info(u"Hali yozuv yo'q."_s);
    else
        for (const QString& line : _table(rows))
            ctx.console.result(line);
    return EXIT_DONE;
}

} // namespace ferrowick::cli

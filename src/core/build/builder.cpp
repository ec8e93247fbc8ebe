// SPDX-License-Identifier: MIT
// Build planning: the checks before a build, the command, the built file and the temporary
// signing file.
#include "core/build/builder.h"

#include "core/base/builder_proc.h"
#include "core/base/fileio.h"
#include "core/base/json_members_p.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/base/wipe.h"
#include "core/store/secrets.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <string_view>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

bool _is_file(const QString& path)
{
    return QFileInfo(path).isFile();
}

bool _is_dir(const QString& path)
{
    return QFileInfo(path).isDir();
}

// Something of that name is there, a dangling link included.
bool _present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString _key_properties_of(const QString& android_dir)
{
    return QDir(android_dir).filePath(u"key.properties"_s);
}

// Repeated separators and "." components dropped, ".." kept, "/" as the separator, so that
// C:\keys\upload.jks becomes C:/keys/upload.jks.
QString _normalise_store_file(const QString& path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    QString prefix;
    if (text.startsWith(u"//"_s) && !text.startsWith(u"///"_s))
        prefix = u"//"_s; // a network share keeps its two slashes
    else if (text.startsWith(u'/'))
        prefix = u"/"_s;
    QStringList parts;
    for (const QString& part : text.split(u'/', Qt::SkipEmptyParts)) {
        if (part != u"."_s)
            parts.append(part);
    }
    const QString joined = prefix + parts.join(u'/');
    return joined.isEmpty() ? u"."_s : joined;
}

double _mtime(const QFileInfo& info)
{
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return -1.0;
    return static_cast<double>(modified.toMSecsSinceEpoch()) / 1000.0;
}

// --- the record of written signing files ---------------------------------------------------

// One entry per key.properties that a build wrote and has not removed yet: its path, the
// salted SHA-256 of the exact bytes written and the writing process. A file is removed later
// only while it still holds exactly those bytes.
std::mutex g_record_mutex;

QString _record_file()
{
    return QDir(app_data_dir()).filePath(u"key-properties.pending.json"_s);
}

ordered_json _read_records()
{
    const auto data = read_file(_record_file());
    if (!data)
        return ordered_json::array();
    auto parsed = parse_json(*data);
    if (!parsed || !parsed->is_array())
        return ordered_json::array();
    return *parsed;
}

void _write_records(const ordered_json& records)
{
    const QString target = _record_file();
    if (records.empty()) {
        if (QFileInfo::exists(target) && !QFile::remove(target))
            throw FileError(QString(u"Faylni o'chirib bo'lmadi: "_s + QDir::toNativeSeparators(target)).toStdString());
        return;
    }
    atomic_write(target, unique_tmp_path(target), dump_json(records, 2), true);
}

QByteArray _digest(const QByteArray& salt, const QByteArray& content)
{
    return QCryptographicHash::hash(QByteArray(salt + content), QCryptographicHash::Sha256).toHex();
}

QString _json_text(const ordered_json& value, const char* member)
{
    QString text;
    members::read(value, member, text);
    return text;
}

void _add_record(const QString& path, const QByteArray& content)
{
    std::array<quint32, 4> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt(reinterpret_cast<const char*>(words.data()), sizeof(words));
    const std::lock_guard lock(g_record_mutex);
    const FileLock file_lock(_record_file());
    ordered_json records = _read_records();
    records.push_back(ordered_json {
        { "path", path.toStdString() },
        { "salt", salt.toHex().toStdString() },
        { "sha256", _digest(salt, content).toStdString() },
        { "pid", QCoreApplication::applicationPid() },
    });
    _write_records(records);
}

void _drop_record(const QString& path)
{
    const std::lock_guard lock(g_record_mutex);
    const FileLock file_lock(_record_file());
    const ordered_json records = _read_records();
    ordered_json kept = ordered_json::array();
    for (const auto& record : records) {
        if (_json_text(record, "path") != path)
            kept.push_back(record);
    }
    if (kept.size() != records.size())
        _write_records(kept);
}

// The file still holds exactly what the record says was written.
bool _matches_record(const ordered_json& record, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return false;
    const auto content = read_file(path);
    if (!content)
        return false;
    const QByteArray salt = QByteArray::fromHex(_json_text(record, "salt").toLatin1());
    return _digest(salt, *content) == _json_text(record, "sha256").toLatin1();
}

void _write_new_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // NewOnly: never write through something that appeared meanwhile, a link included. The
    // file holds passwords, so it is owner-only before the first byte.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw_file_error(u"Faylni yozib bo'lmadi"_s, path, file.errorString());
    const bool written = file.write(data) == data.size() && file.flush();
    const QString reason = file.errorString();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(path);
        throw_file_error(u"Faylni yozib bo'lmadi"_s, path, reason);
    }
}

} // namespace

// --- planning ------------------------------------------------------------------------------

std::optional<QString> flutter_executable(const Settings& settings)
{
    if (!settings.flutter_bin.isEmpty()) {
        const QString base = settings.flutter_bin;
        if (_is_file(base))
            return base;
#ifdef Q_OS_WIN
        const QStringList names { u"flutter.bat"_s, u"flutter"_s, u"bin/flutter.bat"_s, u"bin/flutter"_s };
#else
        // The SDK ships flutter.bat beside flutter; elsewhere than on Windows it cannot run.
        const QStringList names { u"flutter"_s, u"bin/flutter"_s };
#endif
        for (const QString& name : names) {
            const QString candidate = QDir(base).filePath(name);
            if (_is_file(candidate))
                return candidate;
        }
    }
    // Honours PATHEXT on Windows, so flutter.bat is found.
    const QString found = QStandardPaths::findExecutable(u"flutter"_s);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

PreflightResult preflight(const AppInfo& app, const Settings& settings, const SecretStore* store)
{
    PreflightResult result;
    if (!_is_dir(app.root)) {
        result.errors.append(u"Loyiha papkasi topilmadi: "_s + app.root);
        return result;
    }

    if (app.kind == u"flutter"_s) {
        if (!flutter_executable(settings))
            result.errors.append(u"flutter topilmadi. PATH ga qo'shing yoki Sozlamalarda flutter yo'lini ko'rsating "
                                 u"(masalan C:\\src\\flutter\\bin\\flutter.bat)."_s);
    } else if (!app.android_dir || !_is_dir(*app.android_dir)) {
        result.errors.append(u"Expo loyihasida android/ papkasi yo'q. Terminalda `npx expo prebuild --platform "
                             u"android` ni bajaring, keyin qayta urinib ko'ring."_s);
    } else if (!app.gradlew()) {
        result.errors.append(
            u"gradlew topilmadi: "_s + *app.android_dir + u". `npx expo prebuild` ni qayta bajaring."_s);
    }

    const bool has_key_properties = app.android_dir && QFileInfo::exists(_key_properties_of(*app.android_dir));
    if (has_key_properties) {
        if (!app.has_keystore())
            result.warnings.append(u"key.properties bor, lekin ko'rsatgan keystore fayli topilmadi — imzolash "
                                   u"muvaffaqiyatsiz bo'lishi mumkin."_s);
    } else if (store && !store->keystore_creds(app.key).empty()) {
        result.warnings.append(u"key.properties yo'q — build vaqtida saqlangan sirlardan VAQTINCHA yaratiladi va "
                               u"build tugagach o'chiriladi."_s);
    } else {
        result.warnings.append(u"key.properties yo'q — release DEBUG kalit bilan imzolanadi. Play bunday AAB'ni "
                               u"QABUL QILMAYDI. Sozlamalar > Keystore'da parollarni kiriting."_s);
    }

    if (app.version_code <= 0)
        result.warnings.append(u"versionCode 0 — Play uni rad etadi."_s);
    return result;
}

namespace {

// A batch file (flutter.bat, gradlew.bat) runs through cmd.exe, which reads its command line
// once more: there these characters end the command, redirect it or expand variables, even
// inside a folder name. Such a command is refused rather than handed to cmd.exe.
void _refuse_unsafe_batch_command(const QStringList& args)
{
    const QString& program = args.front();
    if (!program.endsWith(u".bat"_s, Qt::CaseInsensitive) && !program.endsWith(u".cmd"_s, Qt::CaseInsensitive))
        return;
    static const QString special = u"&|<>^%\"\r\n"_s;
    for (const QString& arg : args) {
        for (const QChar c : arg) {
            if (special.contains(c))
                throw BuildError(QString(u"Build buyrug'ida cmd.exe uchun xavfli belgi bor ('"_s + c + u"'): "_s
                    + QDir::toNativeSeparators(arg)
                    + u"\nPapka nomidan bu belgini olib tashlang va qayta urinib ko'ring."_s)
                                     .toStdString());
        }
    }
}

} // namespace

BuildCommand build_command(
    const AppInfo& app, const QString& fmt, const Settings& settings, const QStringList& extra_args)
{
    if (fmt != u"aab"_s && fmt != u"apk"_s)
        throw BuildError(QString(u"Noma'lum format: "_s + fmt).toStdString());

    if (app.kind == u"flutter"_s) {
        const auto flutter = flutter_executable(settings);
        if (!flutter)
            throw BuildError("flutter topilmadi");
        const QStringList args
            = QStringList { *flutter, u"build"_s, fmt == u"aab"_s ? u"appbundle"_s : u"apk"_s, u"--release"_s }
            + extra_args;
        _refuse_unsafe_batch_command(args);
        return { args, app.root };
    }

    const auto gradlew = app.gradlew();
    if (!gradlew)
        throw BuildError("gradlew topilmadi — `npx expo prebuild --platform android` kerak");
    const QStringList args
        = QStringList { *gradlew, fmt == u"aab"_s ? u"bundleRelease"_s : u"assembleRelease"_s } + extra_args;
    _refuse_unsafe_batch_command(args);
    return { args, *app.android_dir };
}

std::optional<QString> expected_artifact(const AppInfo& app, const QString& fmt)
{
    const bool aab = fmt == u"aab"_s;
    if (app.kind == u"flutter"_s)
        return QDir(app.root).filePath(aab ? u"build/app/outputs/bundle/release/app-release.aab"_s
                                           : u"build/app/outputs/flutter-apk/app-release.apk"_s);
    if (!app.android_dir)
        return std::nullopt;
    return QDir(*app.android_dir)
        .filePath(aab ? u"app/build/outputs/bundle/release/app-release.aab"_s
                      : u"app/build/outputs/apk/release/app-release.apk"_s);
}

std::optional<QString> find_artifact(const AppInfo& app, const QString& fmt, double newer_than)
{
    // Coarse file-system time stamps may put a fresh file slightly before the build began.
    const double threshold = newer_than - 5.0;

    if (const auto usual = expected_artifact(app, fmt)) {
        const QFileInfo info(*usual);
        if (info.exists()) {
            const double mtime = _mtime(info);
            if (mtime >= 0 && mtime >= threshold)
                return *usual;
        }
    }

    QStringList roots { QDir(app.root).filePath(u"build"_s) };
    if (app.android_dir)
        roots.append(QDir(*app.android_dir).filePath(u"app/build/outputs"_s));

    std::optional<QString> best;
    double best_time = threshold;
    for (const QString& root : roots) {
        if (!_is_dir(root))
            continue;
        QDirIterator it(root, { u"*."_s + fmt }, QDir::Files | QDir::Hidden | QDir::System | name_pattern_case(),
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const double mtime = _mtime(info);
            if (mtime < 0)
                continue;
            const QString full = info.absoluteFilePath();
            if (!full.toLower().contains(u"release"_s))
                continue;
            if (mtime > best_time) {
                best_time = mtime;
                best = full;
            }
        }
    }
    return best;
}

// --- temporary signing file ----------------------------------------------------------------

QString escape_properties_value(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        switch (c) {
        case u'\\':
            out += u"\\\\"_s;
            break;
        case u'\n':
            out += u"\\n"_s;
            break;
        case u'\r':
            out += u"\\r"_s;
            break;
        case u'\t':
            out += u"\\t"_s;
            break;
        case u'\f':
            out += u"\\f"_s;
            break;
        case u' ':
            // The loader skips white space before a value.
            out += i == 0 ? u"\\ "_s : u" "_s;
            break;
        default:
            // The loader reads the file as ISO-8859-1; UTF-16 units keep every character,
            // those beyond the BMP as their surrogate pair.
            if (c > 0x7e)
                out += u"\\u"_s + QString::number(static_cast<uint>(c), 16).rightJustified(4, u'0').toUpper();
            else
                out += QChar(c);
        }
    }
    return out;
}

QByteArray TempKeyProperties::content(
    const QString& store_password, const QString& key_password, const QString& key_alias, const QString& store_file)
{
    const QByteArray end = platform_line_end();
    QByteArray out;
    out += "storePassword=" + escape_properties_value(store_password).toUtf8() + end;
    out += "keyPassword=" + escape_properties_value(key_password).toUtf8() + end;
    out += "keyAlias=" + escape_properties_value(key_alias).toUtf8() + end;
    out += "storeFile=" + escape_properties_value(_normalise_store_file(store_file)).toUtf8() + end;
    return out;
}

TempKeyProperties::TempKeyProperties(const AppInfo& app, const SecretStore* store)
{
    if (!store || !app.android_dir)
        return;
    const QString target = _key_properties_of(*app.android_dir);
    if (_present(target))
        return; // the project's own file: never read, changed or removed
    const KeystoreCreds creds = store->keystore_creds(app.key);
    if (creds.empty())
        return;
    QString store_file = creds.store_file;
    if (store_file.isEmpty() && app.keystore_path)
        store_file = *app.keystore_path;
    if (store_file.isEmpty())
        return;

    QByteArray data = content(creds.store_password, creds.key_password, creds.key_alias, store_file);
    _add_record(target, data);
    try {
        _write_new_file(target, data);
    } catch (...) {
        wipe(data);
        try {
            _drop_record(target);
        } catch (const std::exception&) {
            // the write error is the one the user must see; the record is cleared at the next start
        }
        throw;
    }
    wipe(data);
    m_path = target;
    m_created = true;

    // Short values are left alone, as redact leaves them.
    const auto note = [this](const QString& saved, const QString& written) {
        if (written != saved && saved.toUcs4().size() >= 4)
            m_written_forms.append(written);
    };
    note(creds.store_password, escape_properties_value(creds.store_password));
    note(creds.key_password, escape_properties_value(creds.key_password));
    note(creds.key_alias, escape_properties_value(creds.key_alias));
    if (!creds.store_file.isEmpty())
        note(creds.store_file, escape_properties_value(_normalise_store_file(creds.store_file)));
}

TempKeyProperties::~TempKeyProperties()
{
    if (!m_created || !m_path)
        return;
    if (_present(*m_path) && !QFile::remove(*m_path))
        return; // the record stays, so the file is removed at the next start
    try {
        _drop_record(*m_path);
    } catch (const std::exception&) {
        // a stale record only names a file that is gone; the next clean-up drops it
    }
}

void remove_leftover_key_properties()
{
    try {
        const std::lock_guard lock(g_record_mutex);
        if (!QFileInfo::exists(_record_file()))
            return;
        const FileLock file_lock(_record_file());
        const ordered_json records = _read_records();
        if (records.empty())
            return;
        const qint64 self = QCoreApplication::applicationPid();
        ordered_json kept = ordered_json::array();
        for (const auto& record : records) {
            const QString path = _json_text(record, "path");
            const qint64 pid = record.is_object() && record.contains("pid") && record["pid"].is_number_integer()
                ? record["pid"].get<qint64>()
                : 0;
            if (path.isEmpty())
                continue;
            // Another instance of the program may be building with this file right now, or
            // have been killed while its toolchain still reads the file.
            if (pid != self && (buildproc::process_running(pid) || build_lock_holder_lives(pid))) {
                kept.push_back(record);
                continue;
            }
            if (_matches_record(record, path) && !QFile::remove(path))
                kept.push_back(record);
        }
        _write_records(kept);
    } catch (const std::exception&) {
        // a clean-up that cannot run now runs again before the next build
    }
}

// --- error summary -------------------------------------------------------------------------

QString _safe(const QString& text)
{
    static const QRegularExpression unsafe(u"[^A-Za-z0-9._-]+"_s);
    QString out = text;
    out.replace(unsafe, u"-"_s);
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && out.at(begin) == u'-')
        ++begin;
    while (end > begin && out.at(end - 1) == u'-')
        --end;
    out = out.mid(begin, end - begin).left(60);
    return out.isEmpty() ? u"app"_s : out;
}

namespace {

constexpr std::array<std::u16string_view, 15> ERROR_MARKERS = {
    u"FAILURE: Build failed",
    u"* What went wrong:",
    u"* Try:",
    u"Execution failed for task",
    u"Caused by:",
    u"error:",
    u"e: ",
    u"Exception in thread",
    u"Could not resolve",
    u"Could not find",
    u"No such file or directory",
    u"Keystore file",
    u"Failed to read key",
    u"wrong password",
    u"FAILED",
};

// For each ASCII character, the markers that begin with it (at most three do).
struct MarkerStarts {
    std::array<std::array<signed char, 3>, 128> by_first {};

    constexpr MarkerStarts()
    {
        for (auto& list : by_first)
            list = { -1, -1, -1 };
        for (std::size_t m = 0; m < ERROR_MARKERS.size(); ++m) {
            auto& list = by_first[ERROR_MARKERS[m][0]];
            std::size_t k = 0;
            while (list[k] >= 0)
                ++k;
            list[k] = static_cast<signed char>(m);
        }
    }
};
constexpr MarkerStarts MARKER_STARTS;

struct Marks {
    bool block = false; // "FAILURE: Build failed" or "* What went wrong:"
    bool error = false; // any other marker
};

// The markers in the line, found in one pass: at each position only the markers that begin
// with the character there are compared.
Marks _marks(QStringView line)
{
    Marks marks;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c >= 128)
            continue;
        for (const signed char m : MARKER_STARTS.by_first[c]) {
            if (m < 0)
                break;
            if (!line.mid(i).startsWith(QStringView(ERROR_MARKERS[static_cast<std::size_t>(m)])))
                continue;
            if (m < 2) {
                marks.block = true;
                return marks;
            }
            marks.error = true;
        }
    }
    return marks;
}

const QRegularExpression& _noise()
{
    static const QRegularExpression noise(u"^(Note:|warning:|\\s*at [\\w.$]+\\(|Download|Downloading|Calculating task|"
                                          u"> Task .*(UP-TO-DATE|NO-SOURCE)|Running Gradle task|\\s*$)"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    return noise;
}

// The noise pattern is matched for every line of a build, so the lines that its first character
// decides (most of them) are decided here; the pattern itself decides the rest.
bool _is_noise(const QString& line)
{
    if (line.isEmpty())
        return true;
    const auto starts = [&](std::u16string_view prefix) { return line.startsWith(QStringView(prefix)); };
    const char16_t first = line.front().unicode();
    switch (first) {
    case u'N':
        return starts(u"Note:");
    case u'w':
        return starts(u"warning:");
    case u'D':
        return starts(u"Download");
    case u'C':
        return starts(u"Calculating task");
    case u'R':
        return starts(u"Running Gradle task");
    case u'>': {
        constexpr std::u16string_view TASK = u"> Task ";
        if (!starts(TASK))
            return false;
        // Where every character is one that "." matches, the pattern is a plain search.
        const bool plain = std::all_of(line.cbegin(), line.cend(),
            [](QChar c) { return c == u'\t' || (c.unicode() >= 0x20 && c.unicode() < 0x7f); });
        if (plain) {
            const qsizetype from = qsizetype(TASK.size());
            return line.indexOf(u"UP-TO-DATE"_s, from) >= 0 || line.indexOf(u"NO-SOURCE"_s, from) >= 0;
        }
        break;
    }
    default:
        // Only white space (of any script) and "at " can begin the other alternatives.
        if (first < 0x80 && first != u'a' && first != u' ' && (first < u'\t' || first > u'\r'))
            return false;
    }
    return _noise()
        .match(line, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
        .hasMatch();
}

QString _rstrip(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

template <typename Lines> QString _joined(const Lines& lines)
{
    QStringList out(lines.begin(), lines.end());
    return out.join(u'\n').trimmed();
}

void _push_bounded(std::deque<QString>& lines, QString line, int max_lines)
{
    if (max_lines <= 0)
        return;
    if (lines.size() >= static_cast<std::size_t>(max_lines))
        lines.pop_front();
    lines.push_back(std::move(line));
}

} // namespace

ErrorSummary::ErrorSummary(int max_lines)
    : m_max(std::max(0, max_lines))
{ }

void ErrorSummary::add(const QString& line)
{
    ++m_count;
    // The last failure block wins over everything else, whatever follows it.
    const Marks marks = _marks(line);
    if (marks.block) {
        m_has_block = true;
        m_block.clear();
        if (m_max > 0)
            m_block.append(line);
        m_hits.clear();
        m_quiet.clear();
        return;
    }
    if (m_has_block) {
        if (m_block.size() < m_max)
            m_block.append(line);
        return;
    }
    // Noise is neither an error line nor another line worth showing.
    if (_is_noise(line))
        return;
    if (marks.error) {
        _push_bounded(m_hits, _rstrip(line), m_max);
        m_quiet.clear();
    } else if (m_hits.empty()) {
        // Once there is an error line the others are never shown.
        _push_bounded(m_quiet, _rstrip(line), m_max);
    }
}

QString ErrorSummary::text() const
{
    if (m_count == 0)
        return u"Build muvaffaqiyatsiz — log bo'sh."_s;
    if (m_has_block) {
        QStringList block;
        for (const QString& item : m_block) {
            if (!item.startsWith(u"* Get more help"_s))
                block.append(_rstrip(item));
        }
        return block.join(u'\n').trimmed();
    }
    if (!m_hits.empty())
        return _joined(m_hits);
    const QString rest = _joined(m_quiet);
    return rest.isEmpty() ? u"Build muvaffaqiyatsiz."_s : rest;
}

QString summarize_error(const QStringList& lines, int max_lines)
{
    ErrorSummary summary(max_lines);
    for (const QString& line : lines)
        summary.add(line);
    return summary.text();
}

} // namespace ferrowick::core

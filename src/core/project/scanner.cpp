// SPDX-License-Identifier: MIT
// The workspace walk, the Flutter and Expo record builders and the release warnings.
#include "core/project/scanner.h"
#include "core/base/jsonio.h"
#include "core/project/scanner_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace fs = std::filesystem;

namespace {

fs::path _to_fs(const QString& path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString _from_fs(const fs::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

QString _join(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString _absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

using scanner_detail::_pattern;

const QRegularExpression _RE_PUBSPEC_NAME = _pattern(uR"(^name:[ \t]*(.+?)[ \t]*$)"_s, true);
const QRegularExpression _RE_PROPERTIES_TARGET_SDK = _pattern(uR"(^android\.targetSdkVersion\s*=\s*(\d+))"_s, true);
// A quoted number later on the assignment's line: the fallback of an expression that reads a
// Gradle property first.
const QRegularExpression _RE_ROOT_TARGET_SDK_QUOTED = _pattern(uR"(targetSdkVersion\s*=[^\n]*?['"](\d+)['"])"_s);
const QRegularExpression _RE_ROOT_TARGET_SDK = _pattern(uR"(targetSdkVersion\s*=\s*(\d+))"_s);

std::optional<int> _number_of(const QRegularExpression& re, const QString& text)
{
    const QRegularExpressionMatch match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return scanner_detail::_to_int(match.capturedView(1));
}

std::optional<QString> _existing_dir(const QString& path)
{
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

void _copy_gradle(AppInfo& app, const GradleValues& gradle)
{
    app.target_sdk = gradle.target_sdk;
    app.target_sdk_inherited = gradle.target_sdk_inherited;
    app.compile_sdk = gradle.compile_sdk;
    app.min_sdk = gradle.min_sdk;
}

// The keystore, key.properties and release-notes folder of the project.
void _find_release_files(AppInfo& app)
{
    KeystoreLookup keystore = find_keystore(app.root, app.android_dir);
    app.keystore_path = std::move(keystore.keystore);
    app.key_properties = std::move(keystore.key_properties);
    app.whatsnew_dir = find_whatsnew_dir(app.root);
}

QString _expo_version_name(const ordered_json& expo)
{
    const auto it = expo.find("version");
    if (it == expo.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() == 0 ? QString() : QString::number(it->get<std::uint64_t>());
    if (it->is_number_integer())
        return it->get<std::int64_t>() == 0 ? QString() : QString::number(it->get<std::int64_t>());
    if (it->is_number_float()) {
        // The form the version writer and reader give the same number: 2.0 stays "2.0".
        const double value = it->get<double>();
        return value == 0 ? QString() : QString::fromStdString(float_text(value));
    }
    return {};
}

int _expo_version_code(const ordered_json& android)
{
    const auto it = android.find("versionCode");
    if (it == android.end())
        return 0;
    constexpr auto INT_MIN_VALUE = std::numeric_limits<int>::min();
    constexpr auto INT_MAX_VALUE = std::numeric_limits<int>::max();
    if (it->is_number_unsigned()) {
        const std::uint64_t value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(INT_MAX_VALUE) ? static_cast<int>(value) : 0;
    }
    if (it->is_number_integer()) {
        const std::int64_t value = it->get<std::int64_t>();
        return value >= INT_MIN_VALUE && value <= INT_MAX_VALUE ? static_cast<int>(value) : 0;
    }
    if (it->is_number_float()) {
        const double value = std::trunc(it->get<double>());
        return value >= INT_MIN_VALUE && value <= INT_MAX_VALUE ? static_cast<int>(value) : 0;
    }
    if (it->is_string())
        return scanner_detail::_to_int(QString::fromStdString(it->get<std::string>()).trimmed()).value_or(0);
    return 0;
}

} // namespace

namespace scanner_detail {

std::optional<int> _expo_root_target_sdk(const QString& android_dir)
{
    // A missing file reads as no text, which matches nothing.
    const QDir android(android_dir);
    if (std::optional<int> value
        = _number_of(_RE_PROPERTIES_TARGET_SDK, _read(android.filePath(u"gradle.properties"_s))))
        return value;
    const QString text = _read(android.filePath(u"build.gradle"_s));
    if (std::optional<int> value = _number_of(_RE_ROOT_TARGET_SDK_QUOTED, text))
        return value;
    return _number_of(_RE_ROOT_TARGET_SDK, text);
}

QString _rel_key(const QString& root, const QString& workspace)
{
    const QString path = _absolute(root);
    const QString base = _absolute(workspace);
    if (_same_name_text(path, base))
        return u"."_s;
    const QString prefix = base.endsWith(u'/') ? base : QString(base + u'/');
    if (path.size() > prefix.size() && _same_name_text(QStringView(path).left(prefix.size()), prefix))
        return path.mid(prefix.size());
    return path;
}

void _add_warnings(AppInfo& app, const Settings& settings)
{
    const std::optional<bool> target_ok = app.target_sdk_ok(settings.required_target_sdk);
    if (!target_ok) {
        app.warnings.append(u"targetSdk aniqlanmadi (meros/o'zgaruvchi) — qo'lda tekshiring"_s);
    } else if (!*target_ok) {
        app.warnings.append(u"targetSdk "_s + QString::number(*app.target_sdk) + u" < "_s
            + QString::number(settings.required_target_sdk) + u" — Play "_s + settings.target_sdk_deadline
            + u" dan keyin yangilanishni qabul qilmaydi"_s);
    }
    if (app.application_id.isEmpty())
        app.warnings.append(u"applicationId topilmadi — Play'ga yuklab bo'lmaydi"_s);
    if (!app.has_keystore())
        app.warnings.append(missing_keystore_warning());
    if (!app.whatsnew_dir)
        app.notes.append(u"whatsnew papkasi yo'q — birinchi saqlashda yaratiladi"_s);
    if (app.version_code <= 0)
        app.warnings.append(u"versionCode topilmadi/0 — Play uni rad etadi"_s);
}

_Walk::_Walk(const QString& workspace, QSet<QString> excluded, int max_depth)
    : m_stack { { workspace, 0 } }
    , m_excluded(std::move(excluded))
    , m_max_depth(max_depth)
{ }

std::optional<WalkItem> _Walk::next()
{
    while (!m_stack.empty()) {
        Pending pending = std::move(m_stack.back());
        m_stack.pop_back();

        std::error_code error;
        fs::directory_iterator it(_to_fs(pending.folder), error);
        if (error)
            continue;
        WalkItem item { pending.folder, {} };
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            // The type comes from the listing; only links cost a stat to learn what they point at.
            std::error_code type_error;
            const bool is_dir = it->is_directory(type_error) && !type_error;
            item.entries.push_back({ _from_fs(it->path().filename()), is_dir });
        }
        if (error)
            continue;

        if (pending.depth < m_max_depth) {
            for (const DirEntry& entry : item.entries) {
                if (entry.is_dir && !entry.name.startsWith(u'.') && !m_excluded.contains(entry.name))
                    m_stack.push_back({ _join(pending.folder, entry.name), pending.depth + 1 });
            }
        }
        return item;
    }
    return std::nullopt;
}

} // namespace scanner_detail

using namespace scanner_detail;

QString missing_keystore_warning()
{
    return u"keystore topilmadi — release imzolanmaydi (Sozlamalarda yo'lni ko'rsating)"_s;
}

std::optional<AppInfo> build_flutter_app(const QString& pubspec_path, const QString& workspace)
{
    const QFileInfo pubspec(pubspec_path);
    const QString root = pubspec.absolutePath();
    const std::optional<QString> android_dir = _existing_dir(_join(root, u"android"_s));
    if (!android_dir)
        return std::nullopt;

    const QString text = _read(pubspec_path);
    const PubspecVersion version = parse_pubspec_version(text);
    const QRegularExpressionMatch name = _RE_PUBSPEC_NAME.match(text);
    const QString slug = name.hasMatch() ? name.captured(1).trimmed() : QFileInfo(root).fileName();

    AppInfo app(_rel_key(root, workspace), QString(), u"flutter"_s, root);
    app.android_dir = android_dir;
    app.version_name = version.name;
    app.version_code = version.code;

    if (const std::optional<QString> gradle_file = find_gradle_file(*android_dir)) {
        const GradleValues gradle = parse_gradle(_read(*gradle_file));
        app.application_id = gradle.application_id;
        _copy_gradle(app, gradle);
    } else {
        app.warnings.append(u"android/app/build.gradle topilmadi"_s);
    }

    const QString label = read_manifest_label(*android_dir);
    app.name = label.isEmpty() ? prettify(slug) : label;

    _find_release_files(app);
    return app;
}

std::optional<AppInfo> build_expo_app(const QString& app_json_path, const QString& workspace)
{
    const QString text = _read(app_json_path);
    // The JSON reader would skip a byte-order mark; such a file is not valid JSON text.
    if (text.startsWith(QChar(0xFEFF)))
        return std::nullopt;
    const std::optional<ordered_json> document = parse_json(text.toUtf8());
    if (!document || !document->is_object())
        return std::nullopt;
    const auto expo_it = document->find("expo");
    if (expo_it == document->end() || !expo_it->is_object())
        return std::nullopt;
    const ordered_json& expo = *expo_it;

    const QString root = QFileInfo(app_json_path).absolutePath();
    const std::optional<QString> android_dir = _existing_dir(_join(root, u"android"_s));

    static const ordered_json NO_ANDROID = ordered_json::object();
    const auto android_it = expo.find("android");
    const ordered_json& android = android_it != expo.end() && android_it->is_object() ? *android_it : NO_ANDROID;

    QString name;
    if (const auto it = expo.find("name"); it != expo.end() && it->is_string())
        name = QString::fromStdString(it->get<std::string>());
    if (name.isEmpty())
        name = prettify(QFileInfo(root).fileName());

    AppInfo app(_rel_key(root, workspace), name, u"expo"_s, root);
    app.android_dir = android_dir;
    if (const auto it = android.find("package"); it != android.end() && it->is_string())
        app.application_id = QString::fromStdString(it->get<std::string>());
    app.version_name = _expo_version_name(expo);
    app.version_code = _expo_version_code(android);

    if (android_dir) {
        if (const std::optional<QString> gradle_file = find_gradle_file(*android_dir)) {
            const GradleValues gradle = parse_gradle(_read(*gradle_file));
            _copy_gradle(app, gradle);
            if (app.application_id.isEmpty())
                app.application_id = gradle.application_id;
        }
        if (!app.target_sdk) {
            const std::optional<int> root_target = _expo_root_target_sdk(*android_dir);
            if (root_target && *root_target != 0) {
                app.target_sdk = root_target;
                app.target_sdk_inherited = false;
                app.notes.append(u"targetSdk android/build.gradle (yoki gradle.properties) dan olindi"_s);
            }
        }
    } else {
        app.notes.append(u"android/ papkasi yo'q — build'dan oldin `npx expo prebuild` kerak"_s);
    }

    const QDir root_dir(root);
    if (QFileInfo::exists(root_dir.filePath(u"app.config.js"_s))
        || QFileInfo::exists(root_dir.filePath(u"app.config.ts"_s)))
        app.warnings.append(
            u"app.config.js mavjud — haqiqiy konfiguratsiya app.json'dan farq qilishi mumkin (dinamik konfig o'qilmaydi)"_s);

    _find_release_files(app);
    return app;
}

std::vector<AppInfo> scan_workspace(const Settings& settings, bool with_git, const ScanSteps& steps)
{
    const QString configured = settings.workspace_dir;
    if (configured.isEmpty() || !QFileInfo(configured).isDir()) {
        const QString message = u"Ish-makon papkasi topilmadi: "_s + QDir::toNativeSeparators(configured)
            + u"\nSozlamalardan to'g'ri yo'lni ko'rsating."_s;
        throw ScanError(message.toStdString());
    }
    const QString workspace = _absolute(configured);
    const QSet<QString> excluded(settings.exclude_dirs.cbegin(), settings.exclude_dirs.cend());
    const ScanProgress& progress = steps.progress;

    std::vector<AppInfo> found;
    _Walk walk(workspace, excluded, settings.scan_depth);
    while (std::optional<WalkItem> item = walk.next()) {
        bool pubspec = false;
        bool app_json = false;
        bool package_json = false;
        for (const DirEntry& entry : item->entries) {
            pubspec = pubspec || entry.name == u"pubspec.yaml"_s;
            app_json = app_json || entry.name == u"app.json"_s;
            package_json = package_json || entry.name == u"package.json"_s;
        }
        std::optional<AppInfo> app;
        if (pubspec)
            app = build_flutter_app(_join(item->folder, u"pubspec.yaml"_s), workspace);
        else if (app_json && package_json)
            app = build_expo_app(_join(item->folder, u"app.json"_s), workspace);
        if (app) {
            if (progress)
                progress(u"Topildi: "_s + app->name);
            found.push_back(std::move(*app));
        }
    }
    // The warnings do not depend on git: the records are complete but for it before git runs.
    for (AppInfo& app : found)
        _add_warnings(app, settings);

    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        order.emplace_back(found[i].name.toLower(), i);
    std::stable_sort(
        order.begin(), order.end(), [](const auto& a, const auto& b) { return _less_by_code_point(a.first, b.first); });
    std::vector<std::size_t> place(found.size()); // found index -> sorted index
    std::vector<AppInfo> sorted;
    sorted.reserve(found.size());
    for (const auto& [name, index] : order) {
        place[index] = sorted.size();
        sorted.push_back(std::move(found[index]));
    }
    if (steps.listed)
        steps.listed(sorted);

    if (with_git) {
        // Read in the order found, as the progress texts have always come.
        QStringList roots(static_cast<qsizetype>(sorted.size()));
        for (std::size_t i = 0; i < sorted.size(); ++i)
            roots[static_cast<qsizetype>(order[i].second)] = sorted[i].root;
        std::vector<GitStatus> states = _git_states(
            roots, _git_threads(),
            [&](std::size_t index) {
                if (progress)
                    progress(u"Git holati: "_s + sorted[place[index]].name);
            },
            [&](std::size_t index, const GitStatus& state) {
                if (steps.git_read)
                    steps.git_read(place[index], state);
            });
        for (std::size_t i = 0; i < states.size(); ++i)
            sorted[place[i]].git = std::move(states[i]);
    }
    return sorted;
}

std::vector<AppInfo> scan_workspace(const Settings& settings, bool with_git, const ScanProgress& progress)
{
    ScanSteps steps;
    steps.progress = progress;
    return scan_workspace(settings, with_git, steps);
}

} // namespace ferrowick::core

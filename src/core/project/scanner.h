// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/gitinfo.h"
#include "core/store/settings.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ferrowick::core {

// One discovered app project.
struct AppInfo {
    AppInfo(QString key, QString name, QString kind, QString root)
        : key(std::move(key))
        , name(std::move(name))
        , kind(std::move(kind))
        , root(std::move(root))
    { }

    QString key; // project folder relative to the workspace, "/" separators; "." for the workspace itself
    QString name;
    QString kind; // "flutter" or "expo"
    QString root;
    std::optional<QString> android_dir;
    QString application_id;
    QString version_name;
    int version_code = 0;
    std::optional<int> target_sdk;
    bool target_sdk_inherited = false;
    std::optional<int> compile_sdk;
    std::optional<int> min_sdk;
    std::optional<QString> keystore_path;
    std::optional<QString> key_properties;
    std::optional<QString> whatsnew_dir;
    GitStatus git;
    QStringList warnings;
    QStringList notes;

    // "{version_name}+{version_code}", or the name alone when the code is 0.
    QString version_full() const;
    // The keystore was found and the file exists now.
    bool has_keystore() const;
    // The project's Gradle wrapper when it exists now (gradlew.bat on Windows).
    std::optional<QString> gradlew() const;
    // Absent when the target SDK is undetermined; else whether it reaches `required`.
    std::optional<bool> target_sdk_ok(int required) const;
};

// The scan could not start; what() is the user-facing text.
class ScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Release-notes folders under a project root, in the order they are looked for.
inline constexpr std::array<const char*, 3> WHATSNEW_SUBPATHS
    = { "distribution/whatsnew", "android/fastlane/metadata/android", "fastlane/metadata/android" };

struct PubspecVersion {
    QString name;
    int code = 0;
};

// What the app's Gradle build file states.
struct GradleValues {
    QString application_id;
    std::optional<int> target_sdk;
    bool target_sdk_inherited = false;
    std::optional<int> compile_sdk;
    std::optional<int> min_sdk;
};

struct KeystoreLookup {
    std::optional<QString> keystore;
    std::optional<QString> key_properties;
};

// The readers of project files never fail: missing or unreadable files give empty values.
PubspecVersion parse_pubspec_version(const QString& text);
std::optional<QString> find_gradle_file(const QString& android_dir);
GradleValues parse_gradle(const QString& text);
// Only "key=value" lines and "#" comments; values may be passwords and are never logged.
QMap<QString, QString> parse_key_properties(const QString& text);
KeystoreLookup find_keystore(const QString& root, const std::optional<QString>& android_dir);
std::optional<QString> find_whatsnew_dir(const QString& root);
QString read_manifest_label(const QString& android_dir);
// my_app -> My App, app2go -> App2Go
QString prettify(const QString& slug);

std::optional<AppInfo> build_flutter_app(const QString& pubspec_path, const QString& workspace);
std::optional<AppInfo> build_expo_app(const QString& app_json_path, const QString& workspace);

// The scan's warning about an app whose release keystore it could not find.
QString missing_keystore_warning();

using ScanProgress = std::function<void(const QString&)>;

// What the caller hears while a scan runs, all on the scanning thread.
struct ScanSteps {
    ScanProgress progress; // "Topildi: {name}", "Git holati: {name}"
    // Once the walk has ended: the records as the scan will return them, in that order, with
    // their warnings, before any git state is read (each still the default one).
    std::function<void(const std::vector<AppInfo>&)> listed;
    // As each git state is read: the index of its record in the listed order, and the state.
    std::function<void(std::size_t index, const GitStatus& state)> git_read;
};

// Every Flutter and Expo project with an Android part under the workspace, sorted by name.
// Throws ScanError when the workspace folder is missing. Git states are read on several threads
// at once; the callbacks are still called on the calling thread only.
std::vector<AppInfo> scan_workspace(const Settings& settings, bool with_git, const ScanSteps& steps);
std::vector<AppInfo> scan_workspace(const Settings& settings, bool with_git = true, const ScanProgress& progress = {});

} // namespace ferrowick::core

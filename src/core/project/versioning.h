// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Version names and codes, and the version line of a project's own version file.
namespace ferrowick::core {

struct AppInfo;

// A malformed version or version file; what() is the user-facing UTF-8 text.
class VersionError : public std::runtime_error {
public:
    explicit VersionError(const QString& message);
};

// A version name with its integer code.
struct Version {
    QString name;
    int code = 0;

    // "{name}+{code}", also when the code is 0.
    QString text() const;

    friend bool operator==(const Version&, const Version&) = default;
};

struct SemVer {
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    QString suffix; // everything after the patch number: "-beta", "+5", ".4"
};

// Throws VersionError when the name is not major.minor.patch[suffix].
SemVer parse_semver(const QString& name);

// part: "major", "minor", "patch" or "none" ("none" keeps the name unparsed).
Version bump(const Version& version, const QString& part, bool bump_code = true);

// Problem texts, empty when the version may be written.
QStringList validate(const Version& version, const std::optional<Version>& previous = std::nullopt);

// The largest versionCode Google Play takes.
inline constexpr int MAX_VERSION_CODE = 2100000000;
// The longest version name written, in characters.
inline constexpr int MAX_VERSION_NAME_LENGTH = 100;

// What makes a version impossible to write, whatever the user answers: no name, a name too
// long or with bytes that were no UTF-8 (U+FFFD), a code of 0 or less or above
// MAX_VERSION_CODE. Empty when none holds. (What a file format cannot hold, such as a blank in
// pubspec.yaml, its writer refuses.)
QStringList impossible(const Version& version);

// Readers and writers throw FileError for file-system and decoding failures and VersionError
// for the content. A writer that fails leaves the file as it was.
Version read_pubspec_version(const QString& path);
void write_pubspec_version(const QString& path, const Version& version);
Version read_expo_version(const QString& path);
void write_expo_version(const QString& path, const Version& version);

// pubspec.yaml for a Flutter app, app.json for the others.
QString version_file(const AppInfo& app);
Version read_version(const AppInfo& app);
// Sets the record's version_name and version_code only once the file is written. Throws
// VersionError, writing nothing, for a version that is impossible().
QString write_version(AppInfo& app, const Version& version);

} // namespace ferrowick::core

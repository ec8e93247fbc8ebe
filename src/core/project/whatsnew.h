// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

// The per-language release notes of an app: the files in its notes folder, Play's character
// limit, and the release-notes list that goes to each Play language slot.
namespace ferrowick::core {

struct AppInfo;

// Play's limit of characters per language.
inline constexpr int MAX_LEN = 500;

// The supported locales, in the order they are read, written, shown and validated.
inline constexpr std::array<const char*, 3> ORDER = { "uz", "ru-RU", "en-US" };

// The title shown for each locale (editor tabs, problem messages).
inline constexpr std::array<std::pair<const char*, const char*>, 3> LOCALE_TITLES = { {
    { "uz", "O'zbekcha" },
    { "ru-RU", "Ruscha (ru-RU)" },
    { "en-US", "Inglizcha (en-US)" },
} };

// The Play language code of each locale.
inline constexpr std::array<std::pair<const char*, const char*>, 3> LOCALES = { {
    { "uz", "uz" },
    { "ru-RU", "ru-RU" },
    { "en-US", "en-US" },
} };

// The locales of ORDER as texts.
QStringList order();
// The title of a locale; the locale itself when it is not one of ORDER.
QString locale_title(const QString& locale);

// Locale -> text, in insertion order.
using LocaleTexts = QList<std::pair<QString, QString>>;

// The texts of one release.
struct NoteSet {
    LocaleTexts texts; // after a read: every locale of ORDER, trimmed, in order
    QString directory; // the notes folder the texts belong to
    QMap<QString, QString> source_files; // locale -> the file its text was read from

    // The text of a locale, empty when it has none.
    QString get(const QString& locale) const;
    // Replaces the text of a locale (appending the locale when it is new).
    void set(const QString& locale, const QString& text);
    // The locales whose text is not blank, each trimmed, in the order of `texts`.
    LocaleTexts non_empty() const;
};

// One entry of the release-notes list sent to Play.
struct ReleaseNote {
    QString language; // the Play language tag of the slot
    QString text; // trimmed, never empty

    friend bool operator==(const ReleaseNote&, const ReleaseNote&) = default;
};

using ReleaseNotes = QList<ReleaseNote>;

// [{"language": ..., "text": ...}, ...], the value of a release's "releaseNotes" member.
ordered_json to_json(const ReleaseNotes& notes);

// distribution/whatsnew under the app's root.
QString default_dir(const QString& app_root);
// The notes folder the scan found for the app, or else default_dir of its root.
QString notes_dir(const AppInfo& app);

// Never fails: a missing folder gives empty texts, an unreadable or non-UTF-8 file is passed over.
NoteSet read_notes(const std::optional<QString>& dir);

// Writes every non-blank text (a blank one leaves an existing file alone), each to the file it
// was read from or else to whatsnew-{locale} in dir, through "{target}.tmp" and one rename.
// Returns the files written, in ORDER. Throws FileError.
QStringList write_notes(const QString& dir, const NoteSet& notes);
QStringList write_notes(const QString& dir, const LocaleTexts& texts);

// Unicode code points after CR LF -> LF and trimming. A null text counts 0.
int char_count(const QString& text);

// A text's character counter against its limit, as the editors show it.
struct TextCount {
    enum class Level { Empty, Fine, Near, Over };
    Level level = Level::Empty;
    QString text; // "{n} / {limit} belgi", with "(bo'sh)", "(chegaraga yaqin)" or "(+{k} ortiqcha — ...)"
};
TextCount count_text(const QString& text, int limit);

// The problems of one text, empty when all is well.
QStringList validate(const QString& text);

// The release-notes list for Play; no language occurs twice.
ReleaseNotes build_release_notes(const NoteSet& notes, bool uz_into_ru_slot = true,
    const QString& primary_slot = QStringLiteral("ru-RU"), bool send_uz_slot_too = true);
ReleaseNotes build_release_notes(const LocaleTexts& texts, bool uz_into_ru_slot = true,
    const QString& primary_slot = QStringLiteral("ru-RU"), bool send_uz_slot_too = true);

// One line per slot ("{language:>6}  <-  {source}: {first line}"), then the "!  " warnings.
QStringList explain_plan(
    const NoteSet& notes, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too);
QStringList explain_plan(
    const LocaleTexts& texts, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too);

} // namespace ferrowick::core

// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/whatsnew.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// The texts of an app's Play store listing as the project keeps them: per language a title, a
// short and a full description, in the fastlane layout or in the Gradle Play Publisher one.
// Reading, Play's limits, the language slots (the release notes' rules) and what would change
// against the listing Play holds. No network here (publisher_listing.h talks to Play).
namespace ferrowick::core {

struct AppInfo;

enum class ListingField { Title, ShortDescription, FullDescription };
inline constexpr std::array<ListingField, 3> LISTING_FIELDS
    = { ListingField::Title, ListingField::ShortDescription, ListingField::FullDescription };

// Play's member name of the field: "title", "shortDescription", "fullDescription".
QString field_member(ListingField field);
// The field's name as the user sees it: "Sarlavha", "Qisqa tavsif", "To'liq tavsif".
QString field_title(ListingField field);
// Play's limit of characters: 30, 80, 4000.
int field_limit(ListingField field);

// The listing's images Play keeps per language; an upload of an icon or a feature graphic
// replaces Play's, screenshots are replaced as a whole.
enum class ImageType { Icon, FeatureGraphic, PhoneScreenshots };
inline constexpr std::array<ImageType, 3> IMAGE_TYPES
    = { ImageType::Icon, ImageType::FeatureGraphic, ImageType::PhoneScreenshots };

// Play's name of the type: "icon", "featureGraphic", "phoneScreenshots".
QString image_member(ImageType type);
// As the user sees it: "Ikonka", "Banner", "Skrinshotlar".
QString image_title(ImageType type);

// One image file of the project, as read from its head and its bytes (never decoded whole).
struct ListingImage {
    QString path;
    QByteArray format; // "png" or "jpeg" by the file's first bytes, empty for anything else
    QSize size; // invalid when the header could not be read
    qint64 bytes = 0;
    QString sha256; // lowercase hex, as Play gives it

    friend bool operator==(const ListingImage&, const ListingImage&) = default;
};
using ListingImages = QMap<ImageType, QList<ListingImage>>;

// The Content-Type an image is sent with: "image/png" or "image/jpeg".
QByteArray image_content_type(const ListingImage& image);
// "48 KB", "1,2 MB".
QString image_bytes_text(qint64 bytes);

// One language's three texts, each trimmed; an empty one is not set.
struct ListingTexts {
    QString title;
    QString short_description;
    QString full_description;

    QString get(ListingField field) const;
    void set(ListingField field, const QString& text);
    bool empty() const;

    friend bool operator==(const ListingTexts&, const ListingTexts&) = default;
};

// One locale folder of the project (merged over the layouts).
struct LocaleListing {
    QString locale; // the folder's name: a Play language tag
    ListingTexts texts;
    QMap<ListingField, QString> sources; // field -> the file its text came from
    // field -> a file of another layout whose text differs from the one taken
    QMap<ListingField, QString> conflicts;
    // type -> the files taken (screenshots by name); a type with none is not set
    ListingImages images;
    // type -> a folder of another layout whose images differ from the ones taken
    QMap<ImageType, QString> image_conflicts;
};

struct ProjectListing {
    // Ours in ORDER first ("uz", "ru-RU", "en-US"), then the other locales by name; a locale
    // is here when one of its files holds text or it has images.
    QList<LocaleListing> locales;
    // The layout roots that were looked at and exist.
    QStringList roots;

    const LocaleListing* find(const QString& locale) const;
};

// The folders a listing is read from, in the order their texts are taken: the app's
// fastlane/metadata/android, the Android folder's fastlane/metadata/android, and the Android
// folder's app/src/main/play/listings.
QStringList listing_roots(const AppInfo& app);

// Never fails: missing folders and unreadable or non-UTF-8 files are passed over, a blank file
// counts as no text. The first layout with a text for a field gives it; a different text of a
// later layout is a conflict. Images likewise per type: fastlane's images/phoneScreenshots/
// (*.png, *.jpg, *.jpeg by name), images/icon.png and images/featureGraphic.png; the Gradle
// layout's graphics/phone-screenshots/, graphics/icon/ and graphics/feature-graphic/ (every
// file, by name).
ProjectListing read_listing(const AppInfo& app);

// The problems of the listing, empty when it may go to Play: over-long fields, texts that two
// layouts give differently, a locale with descriptions but no title, and images Play would not
// take (not PNG or JPEG, the wrong size or too many bytes, too few or too many screenshots).
QStringList listing_problems(const ProjectListing& listing);

// One Play language and the project locale whose texts go there.
struct ListingSlot {
    QString language;
    QString source; // the project locale
    ListingTexts texts;
    ListingImages images;
};

// The slots, the release notes' rules for ours (with uz_into_ru_slot the Uzbek listing goes to
// the primary slot and the Russian one is not sent), every other locale to its own language.
// No language occurs twice.
QList<ListingSlot> listing_slots(
    const ProjectListing& listing, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too);
// The listing reduced to the locales that some slot sends.
ProjectListing sent_part(const ProjectListing& listing, const QList<ListingSlot>& targets);
// "{language:>6}  <-  {source title}: {title}" per slot, then the "!  " warnings.
QStringList listing_plan(const ProjectListing& listing, const QList<ListingSlot>& targets, bool uz_into_ru_slot);

// A listing as Play holds it.
struct PlayListing {
    QString language;
    ListingTexts texts;
    QString video; // kept as it is by an update
    // type -> the SHA-256 of Play's images, in order; read only for the types a slot sends
    QMap<ImageType, QStringList> images;
};

// The images of one type that a slot sends because Play's differ (for screenshots: the
// ordered list).
struct ImageChange {
    ImageType type = ImageType::Icon;
    QStringList before; // Play's SHA-256
    QList<ListingImage> after;
};

// What a slot changes on Play: the listing before, as it will stand, and the fields that differ.
// A field the project leaves empty keeps Play's text.
struct ListingChange {
    QString language;
    QString source;
    bool created = false; // Play has no listing of that language yet
    ListingTexts before;
    ListingTexts after;
    QString video;
    QList<ListingField> changed;
    QList<ImageChange> images; // in IMAGE_TYPES order
};

// One change per slot, in slot order, also those that change nothing.
std::vector<ListingChange> listing_diff(const QList<ListingSlot>& targets, const std::vector<PlayListing>& play);
// The images of a type that the project has and Play does not hold as they are; empty when
// Play's SHA-256 are the same (a type the project leaves empty keeps Play's images).
std::optional<ImageChange> image_change(ImageType type, const QList<ListingImage>& project, const QStringList& play);
// Whether any of the changes would send something.
bool changes_anything(const std::vector<ListingChange>& changes);
// The diff for a reader: one heading a language, one line a field that changes, and the Play
// languages the project leaves alone.
QStringList listing_diff_lines(const std::vector<ListingChange>& changes, const std::vector<PlayListing>& play);

// The character counter of one field, as the notes editor counts.
using ListingCount = TextCount;
ListingCount listing_count(ListingField field, const QString& text);

} // namespace ferrowick::core

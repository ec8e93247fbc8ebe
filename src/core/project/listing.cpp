// SPDX-License-Identifier: MIT
#include "core/project/listing.h"

#include "core/base/fileio.h"
#include "core/base/textio_p.h"
#include "core/project/scanner.h"
#include "core/project/whatsnew.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// The two layouts differ only in how their files are named.
struct Layout {
    QString root;
    bool gradle = false; // short-description.txt rather than short_description.txt
};

QString _file_name(ListingField field, bool gradle)
{
    switch (field) {
    case ListingField::Title:
        return u"title.txt"_s;
    case ListingField::ShortDescription:
        return gradle ? u"short-description.txt"_s : u"short_description.txt"_s;
    case ListingField::FullDescription:
        return gradle ? u"full-description.txt"_s : u"full_description.txt"_s;
    }
    return {};
}

std::vector<Layout> _layouts(const AppInfo& app)
{
    std::vector<Layout> out;
    const auto add = [&](const QString& path, bool gradle) {
        const QString clean = QDir::cleanPath(path);
        if (!std::any_of(out.begin(), out.end(), [&](const Layout& l) { return l.root == clean; }))
            out.push_back({ clean, gradle });
    };
    add(QDir(app.root).filePath(u"fastlane/metadata/android"_s), false);
    if (app.android_dir) {
        add(QDir(*app.android_dir).filePath(u"fastlane/metadata/android"_s), false);
        add(QDir(*app.android_dir).filePath(u"app/src/main/play/listings"_s), true);
    }
    return out;
}

// The file's text, trimmed, or nothing when it is missing, unreadable, not UTF-8 or blank.
std::optional<QString> _text(const QString& path)
{
    std::optional<QString> text = textio::read_trimmed(path);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

QString _normal(const QString& text)
{
    return textio::normalize_line_ends(text).trimmed();
}

int _rank(const QString& locale)
{
    const QStringList ours = order();
    const auto at = ours.indexOf(locale);
    return at < 0 ? int(ours.size()) : int(at);
}

bool _ours(const QString& locale)
{
    return order().contains(locale);
}

QString _quoted(const QString& text)
{
    return u"«"_s + text + u"»"_s;
}

constexpr qint64 MIB = 1024 * 1024;

// The image's format by its first bytes, its size from its header, its bytes and their
// SHA-256; a file that cannot be opened is still listed (its check refuses it).
ListingImage _image(const QString& path)
{
    ListingImage image;
    image.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return image;
    image.bytes = file.size();
    const QByteArray head = file.peek(8);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        image.format = "png";
    else if (head.startsWith("\xff\xd8\xff"))
        image.format = "jpeg";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (hash.addData(&file))
        image.sha256 = QString::fromLatin1(hash.result().toHex());
    if (!image.format.isEmpty()) {
        QImageReader reader(path, image.format);
        image.size = reader.size();
    }
    return image;
}

QList<ListingImage> _images(const QDir& folder, const QStringList& filters)
{
    QList<ListingImage> out;
    if (!folder.exists())
        return out;
    const QStringList names = filters.isEmpty()
        ? folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)
        : folder.entryList(filters, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        out.append(_image(folder.filePath(name)));
    return out;
}

QList<ListingImage> _file_image(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    return { _image(path) };
}

// The images of one locale folder of a layout, per type.
ListingImages _locale_images(const QDir& folder, bool gradle)
{
    ListingImages out;
    if (gradle) {
        const QDir graphics(folder.filePath(u"graphics"_s));
        out.insert(ImageType::Icon, _images(QDir(graphics.filePath(u"icon"_s)), {}));
        out.insert(ImageType::FeatureGraphic, _images(QDir(graphics.filePath(u"feature-graphic"_s)), {}));
        out.insert(ImageType::PhoneScreenshots, _images(QDir(graphics.filePath(u"phone-screenshots"_s)), {}));
    } else {
        const QDir images(folder.filePath(u"images"_s));
        out.insert(ImageType::Icon, _file_image(images.filePath(u"icon.png"_s)));
        out.insert(ImageType::FeatureGraphic, _file_image(images.filePath(u"featureGraphic.png"_s)));
        out.insert(ImageType::PhoneScreenshots,
            _images(QDir(images.filePath(u"phoneScreenshots"_s)), { u"*.png"_s, u"*.jpg"_s, u"*.jpeg"_s }));
    }
    out.removeIf([](const auto& entry) { return entry.value().isEmpty(); });
    return out;
}

QStringList _hashes(const QList<ListingImage>& images)
{
    QStringList out;
    for (const ListingImage& image : images)
        out << image.sha256;
    return out;
}

// Play's rules for the images of one type, each refusal one text.
QStringList _image_problems(const QString& locale, ImageType type, const QList<ListingImage>& images)
{
    QStringList problems;
    const QString head = locale + u": "_s + image_title(type);
    if (type != ImageType::PhoneScreenshots && images.size() > 1)
        problems << u"%1 — %2 papkasida bitta fayl bo'lishi kerak, %3 ta bor."_s
                        .arg(head, QDir::toNativeSeparators(QFileInfo(images.first().path).absolutePath()))
                        .arg(images.size());
    if (type == ImageType::PhoneScreenshots && (images.size() < 2 || images.size() > 8))
        problems << u"%1 — %2 ta, Play 2 tadan 8 tagacha skrinshot qabul qiladi."_s.arg(head).arg(images.size());
    for (const ListingImage& image : images) {
        const QString file = QDir::toNativeSeparators(image.path);
        if (image.format.isEmpty()) {
            problems << u"%1 — %2 PNG ham, JPEG ham emas."_s.arg(head, file);
            continue;
        }
        if (!image.size.isValid()) {
            problems << u"%1 — %2 o'lchamini o'qib bo'lmadi (fayl buzilgan)."_s.arg(head, file);
            continue;
        }
        const int width = image.size.width();
        const int height = image.size.height();
        const QString size = u"%1×%2"_s.arg(width).arg(height);
        qint64 limit = MIB;
        if (type == ImageType::PhoneScreenshots) {
            limit = 8 * MIB;
            if (std::min(width, height) < 320 || std::max(width, height) > 3840)
                problems << u"%1 — %2 o'lchami %3, har bir tomoni 320–3840 piksel bo'lishi kerak."_s.arg(
                    head, file, size);
            else if (std::max(width, height) > 2 * std::min(width, height))
                problems << u"%1 — %2 o'lchami %3, uzun tomoni qisqasidan 2 martadan ko'p bo'lmasligi kerak."_s.arg(
                    head, file, size);
        } else {
            const QSize want = type == ImageType::Icon ? QSize(512, 512) : QSize(1024, 500);
            if (image.size != want)
                problems << u"%1 — %2 o'lchami %3, Play %4×%5 talab qiladi."_s.arg(head, file, size)
                                .arg(want.width())
                                .arg(want.height());
        }
        if (image.bytes > limit)
            problems << u"%1 — %2 hajmi %3, chegara %4 MB."_s.arg(head, file, image_bytes_text(image.bytes))
                            .arg(limit / MIB);
    }
    return problems;
}

} // namespace

QString image_member(ImageType type)
{
    switch (type) {
    case ImageType::Icon:
        return u"icon"_s;
    case ImageType::FeatureGraphic:
        return u"featureGraphic"_s;
    case ImageType::PhoneScreenshots:
        return u"phoneScreenshots"_s;
    }
    return {};
}

QString image_title(ImageType type)
{
    switch (type) {
    case ImageType::Icon:
        return u"Ikonka"_s;
    case ImageType::FeatureGraphic:
        return u"Banner"_s;
    case ImageType::PhoneScreenshots:
        return u"Skrinshotlar"_s;
    }
    return {};
}

QByteArray image_content_type(const ListingImage& image)
{
    return image.format == "jpeg" ? QByteArray("image/jpeg") : QByteArray("image/png");
}

QString image_bytes_text(qint64 bytes)
{
    if (bytes < MIB)
        return u"%1 KB"_s.arg((bytes + 1023) / 1024);
    return u"%1 MB"_s.arg(QString::number(double(bytes) / double(MIB), 'f', 1).replace(u'.', u','));
}

QString field_member(ListingField field)
{
    switch (field) {
    case ListingField::Title:
        return u"title"_s;
    case ListingField::ShortDescription:
        return u"shortDescription"_s;
    case ListingField::FullDescription:
        return u"fullDescription"_s;
    }
    return {};
}

QString field_title(ListingField field)
{
    switch (field) {
    case ListingField::Title:
        return u"Sarlavha"_s;
    case ListingField::ShortDescription:
        return u"Qisqa tavsif"_s;
    case ListingField::FullDescription:
        return u"To'liq tavsif"_s;
    }
    return {};
}

int field_limit(ListingField field)
{
    switch (field) {
    case ListingField::Title:
        return 30;
    case ListingField::ShortDescription:
        return 80;
    case ListingField::FullDescription:
        return 4000;
    }
    return 0;
}

QString ListingTexts::get(ListingField field) const
{
    switch (field) {
    case ListingField::Title:
        return title;
    case ListingField::ShortDescription:
        return short_description;
    case ListingField::FullDescription:
        return full_description;
    }
    return {};
}

void ListingTexts::set(ListingField field, const QString& text)
{
    switch (field) {
    case ListingField::Title:
        title = text;
        break;
    case ListingField::ShortDescription:
        short_description = text;
        break;
    case ListingField::FullDescription:
        full_description = text;
        break;
    }
}

bool ListingTexts::empty() const
{
    return title.isEmpty() && short_description.isEmpty() && full_description.isEmpty();
}

const LocaleListing* ProjectListing::find(const QString& locale) const
{
    for (const LocaleListing& entry : locales)
        if (entry.locale == locale)
            return &entry;
    return nullptr;
}

QStringList listing_roots(const AppInfo& app)
{
    QStringList out;
    for (const Layout& layout : _layouts(app))
        out << layout.root;
    return out;
}

ProjectListing read_listing(const AppInfo& app)
{
    ProjectListing listing;
    QMap<QString, LocaleListing> found;
    for (const Layout& layout : _layouts(app)) {
        const QDir root(layout.root);
        if (!QFileInfo(layout.root).isDir())
            continue;
        listing.roots << layout.root;
        for (const QString& locale : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir folder(root.filePath(locale));
            for (const ListingField field : LISTING_FIELDS) {
                const QString path = folder.filePath(_file_name(field, layout.gradle));
                const std::optional<QString> text = _text(path);
                if (!text)
                    continue;
                LocaleListing& entry = found[locale];
                entry.locale = locale;
                if (!entry.sources.contains(field)) {
                    entry.texts.set(field, *text);
                    entry.sources.insert(field, path);
                } else if (entry.texts.get(field) != *text && !entry.conflicts.contains(field)) {
                    entry.conflicts.insert(field, path);
                }
            }
            const ListingImages images = _locale_images(folder, layout.gradle);
            if (images.isEmpty())
                continue;
            LocaleListing& entry = found[locale];
            entry.locale = locale;
            for (auto it = images.begin(); it != images.end(); ++it) {
                if (!entry.images.contains(it.key()))
                    entry.images.insert(it.key(), it.value());
                else if (_hashes(entry.images.value(it.key())) != _hashes(it.value())
                    && !entry.image_conflicts.contains(it.key()))
                    entry.image_conflicts.insert(it.key(), QFileInfo(it.value().first().path).absolutePath());
            }
        }
    }
    for (const LocaleListing& entry : std::as_const(found))
        listing.locales.append(entry);
    std::stable_sort(listing.locales.begin(), listing.locales.end(),
        [](const LocaleListing& a, const LocaleListing& b) { return _rank(a.locale) < _rank(b.locale); });
    return listing;
}

QStringList listing_problems(const ProjectListing& listing)
{
    QStringList problems;
    for (const LocaleListing& entry : listing.locales) {
        const QString title = locale_title(entry.locale);
        for (const ListingField field : LISTING_FIELDS) {
            const int count = char_count(entry.texts.get(field));
            const int limit = field_limit(field);
            if (count > limit)
                problems << u"%1: %2 — %3 belgi, chegara %4 (%5 ta ortiqcha)"_s.arg(title, field_title(field))
                                .arg(count)
                                .arg(limit)
                                .arg(count - limit);
            if (entry.conflicts.contains(field))
                problems << u"%1: %2 ikki joyda har xil — %3 va %4. Bittasini qoldiring."_s.arg(title,
                    field_title(field), QDir::toNativeSeparators(entry.sources.value(field)),
                    QDir::toNativeSeparators(entry.conflicts.value(field)));
        }
        for (auto it = entry.images.begin(); it != entry.images.end(); ++it) {
            problems << _image_problems(title, it.key(), it.value());
            if (entry.image_conflicts.contains(it.key()))
                problems << u"%1: %2 ikki joyda har xil — %3 va %4. Bittasini qoldiring."_s.arg(title,
                    image_title(it.key()), QDir::toNativeSeparators(QFileInfo(it.value().first().path).absolutePath()),
                    QDir::toNativeSeparators(entry.image_conflicts.value(it.key())));
        }
        // A locale of images alone adds them to the listing Play has.
        if (entry.texts.title.isEmpty() && !entry.texts.empty())
            problems << u"%1: sarlavha (title.txt) yo'q — Play sahifani sarlavhasiz qabul qilmaydi."_s.arg(title);
    }
    return problems;
}

QList<ListingSlot> listing_slots(
    const ProjectListing& listing, bool uz_into_ru_slot, const QString& primary_slot, bool send_uz_slot_too)
{
    // The notes' rules decide which of our locales goes where: each text stands for its locale.
    LocaleTexts markers;
    for (const QString& locale : order())
        markers.append({ locale, listing.find(locale) ? locale : QString() });
    QList<ListingSlot> targets;
    QStringList taken;
    for (const ReleaseNote& entry : build_release_notes(markers, uz_into_ru_slot, primary_slot, send_uz_slot_too)) {
        const LocaleListing* source = listing.find(entry.text);
        targets.append({ entry.language, entry.text, source->texts, source->images });
        taken << entry.language;
    }
    for (const LocaleListing& entry : listing.locales) {
        if (_ours(entry.locale) || taken.contains(entry.locale))
            continue;
        targets.append({ entry.locale, entry.locale, entry.texts, entry.images });
        taken << entry.locale;
    }
    return targets;
}

ProjectListing sent_part(const ProjectListing& listing, const QList<ListingSlot>& targets)
{
    ProjectListing out;
    out.roots = listing.roots;
    for (const LocaleListing& entry : listing.locales)
        if (std::any_of(targets.begin(), targets.end(), [&](const ListingSlot& s) { return s.source == entry.locale; }))
            out.locales.append(entry);
    return out;
}

QStringList listing_plan(const ProjectListing& listing, const QList<ListingSlot>& targets, bool uz_into_ru_slot)
{
    QStringList lines;
    for (const ListingSlot& slot : targets) {
        const QString title = slot.texts.title.isEmpty() ? u"(sarlavha yo'q)"_s : slot.texts.title;
        lines << (slot.language.rightJustified(6, u' ') + u"  <-  "_s + locale_title(slot.source) + u": "_s + title);
    }
    if (uz_into_ru_slot && listing.find(u"uz"_s) && listing.find(u"ru-RU"_s))
        lines << u"!  Asl RUSCHA sahifa YUBORILMAYDI — ru-RU sloti o'zbekcha bilan band (Sozlamalardan o'chirish "
                 u"mumkin)"_s;
    if (targets.isEmpty())
        lines << u"!  Loyihada do'kon sahifasi matnlari yo'q — Play'ga hech narsa yuborilmaydi"_s;
    return lines;
}

std::vector<ListingChange> listing_diff(const QList<ListingSlot>& targets, const std::vector<PlayListing>& play)
{
    std::vector<ListingChange> out;
    for (const ListingSlot& slot : targets) {
        ListingChange change;
        change.language = slot.language;
        change.source = slot.source;
        const auto it
            = std::find_if(play.begin(), play.end(), [&](const PlayListing& p) { return p.language == slot.language; });
        change.created = it == play.end();
        if (!change.created) {
            change.video = it->video;
            for (const ListingField field : LISTING_FIELDS)
                change.before.set(field, _normal(it->texts.get(field)));
        }
        change.after = change.before;
        for (const ListingField field : LISTING_FIELDS) {
            const QString text = slot.texts.get(field);
            if (text.isEmpty())
                continue;
            change.after.set(field, text);
            if (text != change.before.get(field))
                change.changed.append(field);
        }
        for (const ImageType type : IMAGE_TYPES) {
            const QStringList held = change.created ? QStringList() : it->images.value(type);
            if (auto image = image_change(type, slot.images.value(type), held))
                change.images.append(*image);
        }
        out.push_back(change);
    }
    return out;
}

std::optional<ImageChange> image_change(ImageType type, const QList<ListingImage>& project, const QStringList& play)
{
    if (project.isEmpty())
        return std::nullopt;
    const QStringList after = _hashes(project);
    // Play's hex may come in capitals; the order of screenshots is part of the listing.
    QStringList before;
    for (const QString& hash : play)
        before << hash.toLower();
    if (after == before)
        return std::nullopt;
    return ImageChange { type, play, project };
}

bool changes_anything(const std::vector<ListingChange>& changes)
{
    return std::any_of(changes.begin(), changes.end(),
        [](const ListingChange& c) { return !c.changed.isEmpty() || !c.images.isEmpty(); });
}

QStringList listing_diff_lines(const std::vector<ListingChange>& changes, const std::vector<PlayListing>& play)
{
    QStringList lines;
    for (const ListingChange& change : changes) {
        QString head = u"[%1] <- %2: "_s.arg(change.language, locale_title(change.source));
        if (change.changed.isEmpty() && change.images.isEmpty())
            head += u"o'zgarmaydi"_s;
        else if (change.created)
            head += u"yangi til — Play'da hali yo'q, yaratiladi"_s;
        else {
            QStringList parts;
            if (!change.changed.isEmpty())
                parts << u"%1 ta maydon"_s.arg(change.changed.size());
            if (!change.images.isEmpty())
                parts << u"%1 xil rasm"_s.arg(change.images.size());
            head += parts.join(u", "_s) + u" o'zgaradi"_s;
        }
        lines << head;
        for (const ListingField field : change.changed) {
            const QString before = change.before.get(field);
            const QString after = change.after.get(field);
            if (field == ListingField::FullDescription)
                lines << u"    %1: %2 -> %3 belgi"_s.arg(field_title(field))
                             .arg(before.isEmpty() ? u"(yo'q)"_s : QString::number(char_count(before)))
                             .arg(char_count(after));
            else
                lines << u"    %1: %2 -> %3"_s.arg(
                    field_title(field), before.isEmpty() ? u"(yo'q)"_s : _quoted(before), _quoted(after));
        }
        for (const ImageChange& image : change.images) {
            qint64 bytes = 0;
            for (const ListingImage& file : image.after)
                bytes += file.bytes;
            if (image.type == ImageType::PhoneScreenshots)
                lines << u"    %1: %2 -> %3 ta (o'zgargan, %4)"_s.arg(image_title(image.type))
                             .arg(image.before.size())
                             .arg(image.after.size())
                             .arg(image_bytes_text(bytes));
            else
                lines << u"    %1: %2 (%3×%4, %5)"_s
                             .arg(image_title(image.type),
                                 image.before.isEmpty() ? u"(yo'q) -> yangi"_s : u"o'zgargan"_s)
                             .arg(image.after.first().size.width())
                             .arg(image.after.first().size.height())
                             .arg(image_bytes_text(bytes));
        }
    }
    for (const PlayListing& listing : play) {
        if (std::none_of(
                changes.begin(), changes.end(), [&](const ListingChange& c) { return c.language == listing.language; }))
            lines << u"[%1] Play'da bor, loyihada yo'q — o'zgarmaydi"_s.arg(listing.language);
    }
    return lines;
}

ListingCount listing_count(ListingField field, const QString& text)
{
    return count_text(text, field_limit(field));
}

} // namespace ferrowick::core

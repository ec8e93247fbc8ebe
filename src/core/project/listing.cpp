// SPDX-License-Identifier: MIT
#include "core/project/listing.h"

#include "core/base/fileio.h"
#include "core/base/textio_p.h"
#include "core/project/scanner.h"
#include "core/project/whatsnew.h"

#include <QDir>
#include <QFileInfo>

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

} // namespace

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
        if (entry.texts.title.isEmpty())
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
        targets.append({ entry.language, entry.text, listing.find(entry.text)->texts });
        taken << entry.language;
    }
    for (const LocaleListing& entry : listing.locales) {
        if (_ours(entry.locale) || taken.contains(entry.locale))
            continue;
        targets.append({ entry.locale, entry.locale, entry.texts });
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
        const auto it = std::find_if(
            play.begin(), play.end(), [&](const PlayListing& p) { return p.language == slot.language; });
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
        out.push_back(change);
    }
    return out;
}

bool changes_anything(const std::vector<ListingChange>& changes)
{
    return std::any_of(changes.begin(), changes.end(), [](const ListingChange& c) { return !c.changed.isEmpty(); });
}

QStringList listing_diff_lines(const std::vector<ListingChange>& changes, const std::vector<PlayListing>& play)
{
    QStringList lines;
    for (const ListingChange& change : changes) {
        QString head = u"[%1] <- %2: "_s.arg(change.language, locale_title(change.source));
        if (change.changed.isEmpty())
            head += u"o'zgarmaydi"_s;
        else if (change.created)
            head += u"yangi til — Play'da hali yo'q, yaratiladi"_s;
        else
            head += u"%1 ta maydon o'zgaradi"_s.arg(change.changed.size());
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

// SPDX-License-Identifier: MIT
#include "core/play/publisher_listing.h"

#include "core/play/publisher.h"
#include "core/play/publisher_edit_p.h"
#include "core/play/publisher_release_p.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString _member(const ordered_json& object, const char* name)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The images of each type a target sends, for the languages Play holds a listing of.
void _read_images(
    PlayEdit& edit, const QString& package, const QList<ListingSlot>& targets, std::vector<PlayListing>& play)
{
    for (PlayListing& listing : play) {
        const auto slot = std::find_if(
            targets.begin(), targets.end(), [&](const ListingSlot& s) { return s.language == listing.language; });
        if (slot == targets.end())
            continue;
        for (auto it = slot->images.begin(); it != slot->images.end(); ++it)
            listing.images.insert(it.key(),
                play_image_hashes(
                    edit.client().edits_images_list(package, edit.id(), listing.language, image_member(it.key()))));
    }
}

// One image file into the edit, its log line after it; a failure names the file.
void _upload_image(PlayEdit& edit, const QString& package, const QString& language, ImageType type,
    const ListingImage& image, const QString& place, const std::function<void(const QString&)>& log)
{
    const QString what
        = u"[%1] %2%3: %4"_s.arg(language, image_title(type), place, QDir::toNativeSeparators(image.path));
    try {
        edit.client().edits_images_upload(
            package, edit.id(), language, image_member(type), image.path, image_content_type(image));
    } catch (...) {
        QString reason;
        try {
            _rethrow_explained(package);
        } catch (const std::exception& error) {
            reason = QString::fromUtf8(error.what());
        }
        throw PublishError(u"Rasm yuklanmadi: %1\n%2"_s.arg(what, reason));
    }
    log(_line(u"Rasm"_s,
        what + u" (%1×%2, %3)"_s.arg(image.size.width()).arg(image.size.height()).arg(image_bytes_text(image.bytes))));
}

// Whether Play's listings hold every change as it was sent.
bool _stand(const std::vector<PlayListing>& play, const std::vector<ListingChange>& changes)
{
    for (const ListingChange& change : changes) {
        if (change.changed.isEmpty() && change.images.isEmpty())
            continue;
        const auto it = std::find_if(
            play.begin(), play.end(), [&](const PlayListing& p) { return p.language == change.language; });
        if (it == play.end())
            return false;
        for (const ListingField field : change.changed)
            if (QString(it->texts.get(field)).replace(u"\r\n"_s, u"\n"_s).trimmed() != change.after.get(field))
                return false;
        for (const ImageChange& image : change.images)
            if (image_change(image.type, image.after, it->images.value(image.type)))
                return false;
    }
    return true;
}

} // namespace

std::vector<PlayListing> play_listings(const ordered_json& response)
{
    std::vector<PlayListing> out;
    if (!response.is_object())
        return out;
    const auto it = response.find("listings");
    if (it == response.end() || !it->is_array())
        return out;
    for (const auto& entry : *it) {
        PlayListing listing;
        listing.language = _member(entry, "language");
        if (listing.language.isEmpty())
            continue;
        for (const ListingField field : LISTING_FIELDS)
            listing.texts.set(field, _member(entry, field_member(field).toLatin1().constData()));
        listing.video = _member(entry, "video");
        out.push_back(listing);
    }
    return out;
}

QStringList play_image_hashes(const ordered_json& response)
{
    QStringList out;
    if (!response.is_object())
        return out;
    const auto it = response.find("images");
    if (it == response.end() || !it->is_array())
        return out;
    for (const auto& entry : *it)
        out << _member(entry, "sha256");
    return out;
}

std::vector<PlayListing> read_play_listings(
    const QString& sa_json_text, const QString& package, const QList<ListingSlot>& targets)
{
    auto [client, email] = build_service(sa_json_text);
    try {
        PlayEdit edit(*client, package);
        edit.open();
        std::vector<PlayListing> play = play_listings(edit.listings());
        _read_images(edit, package, targets, play);
        return play;
    } catch (const HttpError& error) {
        throw _api_error(error, package);
    }
}

ordered_json listing_body(const ListingChange& change)
{
    ordered_json body = { { "language", change.language.toStdString() } };
    for (const ListingField field : LISTING_FIELDS) {
        const QString text = change.after.get(field);
        if (!text.isEmpty())
            body[field_member(field).toStdString()] = text.toStdString();
    }
    if (!change.video.isEmpty())
        body["video"] = change.video.toStdString();
    return body;
}

ListingResult push_listing(const QString& sa_json_text, const QString& package, const QList<ListingSlot>& targets,
    bool dry_run, const std::function<void(const QString&)>& on_log, bool changes_not_sent_for_review)
{
    if (package.isEmpty())
        throw PublishError(u"applicationId bo'sh — Play'dagi do'kon sahifasini o'zgartirib bo'lmaydi."_s);
    if (targets.isEmpty())
        throw PublishError(u"Loyihada do'kon sahifasi matnlari yo'q — Play'ga yuboriladigan narsa yo'q."_s);
    auto [client, email] = build_service(sa_json_text);

    const auto log = [&](const QString& line) {
        if (on_log)
            on_log(line);
    };
    QStringList languages;
    for (const ListingSlot& slot : targets)
        languages << slot.language;
    log(_line(u"Service account"_s, email));
    log(_line(u"Package"_s, package));
    log(_line(u"Amal"_s, u"do'kon sahifasi — "_s + languages.join(u", "_s)));
    log(_line(u"Rejim"_s, dry_run ? u"DRY-RUN (commit YO'Q)"_s : u"HAQIQIY O'ZGARTIRISH"_s));
    if (changes_not_sent_for_review)
        log(_review_flag_line());
    log(QString(60, u'-'));

    ListingResult result;
    try {
        PlayEdit edit(*client, package, log, u"hech narsa o'zgarmadi"_s);
        edit.open();
        result.edit_id = edit.id();
        std::vector<PlayListing> play = play_listings(edit.listings());
        _read_images(edit, package, targets, play);
        QStringList held;
        for (const PlayListing& listing : play)
            held << listing.language;
        log(_line(u"Play'da"_s, held.isEmpty() ? u"(sahifa yo'q)"_s : held.join(u", "_s)));
        const std::vector<ListingChange> changes = listing_diff(targets, play);
        for (const ListingChange& change : changes) {
            if (change.changed.isEmpty() && change.images.isEmpty())
                continue;
            if (!change.changed.isEmpty()) {
                QStringList fields;
                for (const ListingField field : change.changed)
                    fields << field_title(field);
                edit.update_listing(change.language, listing_body(change));
                log(_line(u"Yangilandi"_s, u"[%1] %2"_s.arg(change.language, fields.join(u", "_s))));
            }
            for (const ImageChange& image : change.images) {
                if (image.type == ImageType::PhoneScreenshots && !image.before.isEmpty()) {
                    edit.client().edits_images_deleteall(package, edit.id(), change.language, image_member(image.type));
                    log(_line(u"Rasm"_s,
                        u"[%1] %2: Play'dagi %3 tasi o'chirildi"_s.arg(change.language, image_title(image.type))
                            .arg(image.before.size())));
                }
                for (qsizetype i = 0; i < image.after.size(); ++i) {
                    const QString place = image.type == ImageType::PhoneScreenshots
                        ? u" %1/%2"_s.arg(i + 1).arg(image.after.size())
                        : QString();
                    _upload_image(edit, package, change.language, image.type, image.after[i], place, log);
                    ++result.images;
                }
            }
            result.languages << change.language;
        }
        result.ok = true;
        result.dry_run = dry_run;
        const QString sent = result.languages.join(u", "_s)
            + (result.images > 0 ? u" — %1 ta rasm bilan"_s.arg(result.images) : QString());
        if (result.languages.isEmpty()) {
            log(QString());
            log(u"O'zgarish yo'q: edit bekor qilinadi."_s);
            result.message = u"Play'dagi do'kon sahifasi loyihadagi bilan bir xil — hech narsa yuborilmadi."_s;
        } else if (dry_run) {
            edit.validate();
            log(_line(u"Tekshirildi"_s, u"edits.validate — Play o'zgarishni qabul qiladi"_s));
            log(QString());
            log(u"DRY-RUN: commit QILINMADI, edit bekor qilinadi."_s);
            if (changes_not_sent_for_review)
                log(_review_flag_note());
            result.message = u"DRY-RUN muvaffaqiyatli: do'kon sahifasi (%1) Play'da tekshirildi (edits.validate). "
                             u"Play'da hech narsa O'ZGARMADI."_s.arg(sent);
        } else {
            edit.set_changes_not_sent_for_review(changes_not_sent_for_review);
            // A listing that finds nothing after an unclear commit claims no clean-up: the edit
            // may have changed Play after all.
            const PlayEdit::Commit commit = edit.commit(
                [&](PlayEdit& reading) {
                    std::vector<PlayListing> now = play_listings(reading.listings());
                    _read_images(reading, package, targets, now);
                    return _stand(now, changes);
                },
                { u"o'zgarish Play'da turibdi"_s, u"o'zgarish Play'da yo'q — bajarilmadi"_s, false });
            using Kind = PlayEdit::Commit::Kind;
            if (commit.kind == Kind::NotLive)
                throw PublishError(QStringList { u"Bajarilmadi: edits.commit'ga aniq javob kelmadi, Play'dagi "
                                                 u"do'kon sahifasi o'qib tekshirildi — o'zgarish unda yo'q."_s,
                    u"Commit javobi: "_s + commit.unclear, QString(), u"Qayta urinib ko'ring."_s }
                                       .join(u'\n'));
            if (commit.kind == Kind::Unknown) {
                const QString address = console_url(package, {}, {});
                throw PublishOutcomeUnknown(
                    QStringList { u"Natija NOMA'LUM: edits.commit'ga aniq javob kelmadi, Play'dagi holatni "
                                  u"tekshirib ham bo'lmadi."_s,
                        u"Do'kon sahifasi (%1) yangilangan bo'lishi ham, yangilanmagan bo'lishi ham mumkin. Play "
                        u"Console'da tekshiring: %2"_s.arg(sent, address),
                        QString(), u"Commit javobi: "_s + commit.unclear, u"Tekshiruv: "_s + commit.failure }
                        .join(u'\n'),
                    address);
            }
            const bool unclear = commit.kind == Kind::Live;
            log(QString());
            log(u"COMMIT OK: do'kon sahifasi -> "_s + sent);
            QStringList message { u"Do'kon sahifasi yangilandi: %1."_s.arg(sent) };
            if (changes_not_sent_for_review)
                message << _review_flag_waits();
            if (unclear)
                message << u"(Commit'ga aniq javob kelmadi; Play'dagi sahifa o'qib tasdiqlandi.)"_s;
            message << u"Play'da ko'rinishi uchun bir necha daqiqa (ko'rib chiqish bo'lsa, undan ham ko'p) kuting."_s;
            result.message = message.join(u'\n');
        }
    } catch (...) {
        _rethrow_explained(package);
    }
    return result;
}

} // namespace ferrowick::core

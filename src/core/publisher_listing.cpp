// SPDX-License-Identifier: MIT
#include "core/publisher_listing.h"

#include "core/publisher.h"
#include "core/publisher_release_p.h"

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

QString _line(const QString& label, const QString& value)
{
    return label.leftJustified(16) + u": "_s + value;
}

// Whether Play's listings hold every change as it was sent.
bool _stand(const std::vector<PlayListing>& play, const std::vector<ListingChange>& changes)
{
    for (const ListingChange& change : changes) {
        if (change.changed.isEmpty())
            continue;
        const auto it = std::find_if(
            play.begin(), play.end(), [&](const PlayListing& p) { return p.language == change.language; });
        if (it == play.end())
            return false;
        for (const ListingField field : change.changed)
            if (QString(it->texts.get(field)).replace(u"\r\n"_s, u"\n"_s).trimmed() != change.after.get(field))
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

std::vector<PlayListing> read_play_listings(const QString& sa_json_text, const QString& package)
{
    auto [client, email] = build_service(sa_json_text);
    std::optional<QString> edit_id;
    const auto drop = [&] {
        if (!edit_id)
            return;
        try {
            client->edits_delete(package, *edit_id);
        } catch (const std::exception&) { }
    };
    std::vector<PlayListing> out;
    try {
        edit_id = _edit_id_of(client->edits_insert(package));
        out = play_listings(client->edits_listings_list(package, *edit_id));
    } catch (const HttpError& error) {
        drop();
        throw _api_error(error, package);
    } catch (...) {
        drop();
        throw;
    }
    drop();
    return out;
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
    bool dry_run, const std::function<void(const QString&)>& on_log)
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
    log(QString(60, u'-'));

    std::optional<QString> edit_id;
    bool committed = false;
    const auto cleanup = [&] {
        if (!edit_id || committed)
            return;
        try {
            client->edits_delete(package, *edit_id);
        } catch (const std::exception&) {
            return;
        }
        log(_line(u"Edit tozalandi"_s, *edit_id + u" (hech narsa o'zgarmadi)."_s));
    };

    ListingResult result;
    try {
        edit_id = _edit_id_of(client->edits_insert(package));
        result.edit_id = *edit_id;
        log(_line(u"Edit ochildi"_s, *edit_id));
        const std::vector<PlayListing> play = play_listings(client->edits_listings_list(package, *edit_id));
        QStringList held;
        for (const PlayListing& listing : play)
            held << listing.language;
        log(_line(u"Play'da"_s, held.isEmpty() ? u"(sahifa yo'q)"_s : held.join(u", "_s)));
        const std::vector<ListingChange> changes = listing_diff(targets, play);
        for (const ListingChange& change : changes) {
            if (change.changed.isEmpty())
                continue;
            QStringList fields;
            for (const ListingField field : change.changed)
                fields << field_title(field);
            client->edits_listings_update(package, *edit_id, change.language, listing_body(change));
            log(_line(u"Yangilandi"_s, u"[%1] %2"_s.arg(change.language, fields.join(u", "_s))));
            result.languages << change.language;
        }
        result.ok = true;
        result.dry_run = dry_run;
        const QString sent = result.languages.join(u", "_s);
        if (result.languages.isEmpty()) {
            log(QString());
            log(u"O'zgarish yo'q: edit bekor qilinadi."_s);
            result.message = u"Play'dagi do'kon sahifasi loyihadagi bilan bir xil — hech narsa yuborilmadi."_s;
        } else if (dry_run) {
            client->edits_validate(package, *edit_id);
            log(_line(u"Tekshirildi"_s, u"edits.validate — Play o'zgarishni qabul qiladi"_s));
            log(QString());
            log(u"DRY-RUN: commit QILINMADI, edit bekor qilinadi."_s);
            result.message = u"DRY-RUN muvaffaqiyatli: do'kon sahifasi (%1) Play'da tekshirildi (edits.validate). "
                             u"Play'da hech narsa O'ZGARMADI."_s.arg(sent);
        } else {
            std::optional<QString> unclear;
            try {
                client->edits_commit(package, *edit_id);
                committed = true;
            } catch (const NetworkError& error) {
                unclear = QString::fromUtf8(error.what());
            } catch (const HttpError& error) {
                if (!_commit_already_applied(error))
                    throw;
                unclear = _error_brief(error);
            }
            if (unclear) {
                log(_line(u"Commit javobi"_s, u"aniq emas — "_s + *unclear));
                log(u"Play'dagi holat tekshirilmoqda..."_s);
                // Whatever became of it, the edit is done with; deleted without a word, as it may
                // have changed Play after all.
                try {
                    client->edits_delete(package, *edit_id);
                } catch (const std::exception&) { }
                committed = true;
                std::optional<bool> stands;
                QString failure;
                std::optional<QString> reading;
                try {
                    reading = _edit_id_of(client->edits_insert(package));
                    stands = _stand(play_listings(client->edits_listings_list(package, *reading)), changes);
                } catch (const std::exception& error) {
                    failure = _error_brief(error);
                }
                if (reading) {
                    try {
                        client->edits_delete(package, *reading);
                    } catch (const std::exception&) { }
                }
                if (stands == false) {
                    log(_line(u"Tekshiruv"_s, u"o'zgarish Play'da yo'q — bajarilmadi"_s));
                    throw PublishError(QStringList { u"Bajarilmadi: edits.commit'ga aniq javob kelmadi, Play'dagi "
                                                     u"do'kon sahifasi o'qib tekshirildi — o'zgarish unda yo'q."_s,
                        u"Commit javobi: "_s + *unclear, QString(), u"Qayta urinib ko'ring."_s }
                                           .join(u'\n'));
                }
                if (!stands) {
                    log(_line(u"Tekshiruv"_s, u"bajarilmadi — "_s + failure));
                    const QString address = console_url(package, {}, {});
                    throw PublishOutcomeUnknown(
                        QStringList { u"Natija NOMA'LUM: edits.commit'ga aniq javob kelmadi, Play'dagi holatni "
                                      u"tekshirib ham bo'lmadi."_s,
                            u"Do'kon sahifasi (%1) yangilangan bo'lishi ham, yangilanmagan bo'lishi ham mumkin. Play "
                            u"Console'da tekshiring: %2"_s.arg(sent, address),
                            QString(), u"Commit javobi: "_s + *unclear, u"Tekshiruv: "_s + failure }
                            .join(u'\n'),
                        address);
                }
                log(_line(u"Tekshiruv"_s, u"o'zgarish Play'da turibdi"_s));
            }
            log(QString());
            log(u"COMMIT OK: do'kon sahifasi -> "_s + sent);
            QStringList message { u"Do'kon sahifasi yangilandi: %1."_s.arg(sent) };
            if (unclear)
                message << u"(Commit'ga aniq javob kelmadi; Play'dagi sahifa o'qib tasdiqlandi.)"_s;
            message << u"Play'da ko'rinishi uchun bir necha daqiqa (ko'rib chiqish bo'lsa, undan ham ko'p) kuting."_s;
            result.message = message.join(u'\n');
        }
    } catch (...) {
        cleanup();
        _rethrow_explained(package);
    }
    cleanup();
    return result;
}

} // namespace ferrowick::core

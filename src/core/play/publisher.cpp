// SPDX-License-Identifier: MIT
// The access check, the explanations of Play's errors and the upload transaction.
#include "core/play/publisher.h"

#include "core/base/fileio.h"
#include "core/play/deobfuscation.h"
#include "core/play/publisher_edit_p.h"
#include "core/play/publisher_release.h"
#include "core/play/publisher_release_p.h"
#include "core/play/publisher_signing.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

const QStringList WRONG_KEY_MARKERS = { u"wrong key"_s, u"signed with the wrong key"_s };
const QStringList PERMISSION_MARKERS = { u"does not have permission"_s, u"permission denied"_s,
    u"insufficient permission"_s, u"caller does not have"_s };

template <std::size_t N> QStringList _texts(const std::array<const char*, N>& items)
{
    QStringList out;
    for (const char* item : items)
        out.append(QString::fromLatin1(item));
    return out;
}

bool _contains_any(const QString& lowered, const QStringList& markers)
{
    return std::any_of(markers.begin(), markers.end(), [&](const QString& m) { return lowered.contains(m); });
}

// The extension as a path library gives it: from the last dot of the name, empty for ".aab".
QString _extension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const auto dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot);
}

ordered_json _list(const ordered_json& object, const char* member)
{
    if (!object.is_object())
        return ordered_json::array();
    const auto it = object.find(member);
    return it != object.end() && it->is_array() ? *it : ordered_json::array();
}

qint64 _live_maximum(const ordered_json& response)
{
    qint64 maximum = 0;
    for (const auto& track : _list(response, "tracks"))
        for (const auto& release : _list(track, "releases"))
            for (const auto& element : _list(release, "versionCodes"))
                if (const auto code = _version_code(element))
                    maximum = std::max(maximum, *code);
    return maximum;
}

QString _draft_remedy(const QString& base)
{
    return u"Yechim: shu relizni qoralama (draft) sifatida yuboring — oynada 'Qoralama sifatida yuborish' tugmasi, "
           u"buyruq satrida --draft. Reliz Play Console'da yaratiladi va o'sha yerda qo'lda nashr qilinadi "
           u"(%1/console)."_s.arg(base);
}

// An app that Play lists with releases, all of them drafts, was never published: Play takes
// nothing but drafts from it.
bool _draft_app(const ordered_json& live)
{
    int releases = 0;
    for (const auto& track : _list(live, "tracks"))
        for (const auto& release : _list(track, "releases")) {
            ++releases;
            const auto status = release.is_object() ? release.value("status", ordered_json()) : ordered_json();
            if (!status.is_string() || status.get<std::string>() != "draft")
                return false;
        }
    return releases > 0;
}

// Two refusals that users meet most, beyond the rows by status: a completed release on an app
// that is still a draft, and a version code that Play has seen before.
std::optional<QString> _common_refusal(std::optional<int> status, const QString& lowered, const QString& base)
{
    if (status != 400 && status != 403)
        return std::nullopt;
    switch (_refusal_kind(status, lowered)) {
    case PlayRefusal::DraftApp:
        return u"Ilova Play Console'da hali qoralama (draft) holatida: unga faqat 'draft' statusli reliz yaratish "
               u"mumkin.\n"_s
            + _draft_remedy(base);
    case PlayRefusal::ReviewFlagNeeded:
        return u"Play o'zgarishlarni ko'rib chiqishga (review) avtomatik yubora olmaydi: ilovada Play Console'dan "
               u"qo'lda ko'rib chiqishga yuborilishi kerak bo'lgan o'zgarishlar bor.\nYechim: commit'ni "
               u"changesNotSentForReview=true bilan qayta yuboring — oynada 'Review'ga yubormasdan qayta commit qilish' "
               u"tugmasi, buyruq satrida --changes-not-sent-for-review. Keyin o'zgarishlarni Play Console > "
               u"Publishing overview'da ko'rib chiqishga yuboring (%1/console)."_s.arg(base);
    case PlayRefusal::ReviewFlagRefused:
        return u"Bu ilovada o'zgarishlar ko'rib chiqishga (review) avtomatik yuboriladi: commit "
               u"changesNotSentForReview parametrisiz yuborilishi kerak.\nYechim: Sozlamalar > Google Play'dagi "
               u"\"Review'ga yubormasdan commit\" belgisini o'chiring (buyruq satrida "
               u"--changes-not-sent-for-review'ni bermang) va qayta urinib ko'ring."_s;
    case PlayRefusal::Other:
        break;
    }
    if (!lowered.contains(u"version code"_s) || !lowered.contains(u"already"_s)
        || !(lowered.contains(u"used"_s) || lowered.contains(u"uploaded"_s)))
        return std::nullopt;
    const QString seen = u"shu kod bilan AAB avval yuklangan (reliz o'chirilgan yoki nashr qilinmagan bo'lsa ham), "
                         u"uni qayta ishlatib bo'lmaydi.\n"_s;
    static const QRegularExpression code_re(u"version code (\\d+)"_s);
    const QString code = code_re.match(lowered).captured(1);
    if (code.isEmpty())
        return u"Play bu AAB'ning versionCode'ini allaqachon ko'rgan: "_s + seen
            + u"Yechim: versionCode'ni avval yuklanganlarining hammasidan katta qilib oshiring va AAB'ni qayta "
              u"quring."_s;
    return u"Play versionCode %1'ni allaqachon ko'rgan: "_s.arg(code) + seen
        + u"Yechim: keyingi yuklash uchun versionCode'ni %1'dan katta qilib oshiring va AAB'ni qayta quring."_s.arg(
            code);
}

QString _megabytes_of(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

QString _deobfuscation_label(const QString& type)
{
    return type == u"proguard"_s ? u"Mapping"_s : u"Native simvollar"_s;
}

// Whether the track holds a release of the code with the status.
bool _stands_on(const ordered_json& response, const QString& track, qint64 code, const QString& status)
{
    for (const auto& entry : _list(response, "tracks")) {
        const auto name = entry.is_object() ? entry.value("track", ordered_json()) : ordered_json();
        if (!name.is_string() || QString::fromStdString(name.get<std::string>()) != track)
            continue;
        for (const auto& release : _list(entry, "releases")) {
            const auto given = release.is_object() ? release.value("status", ordered_json()) : ordered_json();
            if (!given.is_string() || QString::fromStdString(given.get<std::string>()) != status)
                continue;
            for (const auto& element : _list(release, "versionCodes"))
                if (_version_code(element) == code)
                    return true;
        }
    }
    return false;
}

// Refuses a bundle whose version code Play already has: on a track (live on the target one), or
// among the bundles uploaded before (a deleted or never-published release keeps its code).
void _refuse_used_code(qint64 code, const ordered_json& live, const ordered_json& bundles, const QString& track)
{
    qint64 highest = 0;
    QString where;
    for (const auto& entry : _list(live, "tracks")) {
        const QString name = entry.is_object() && entry.value("track", ordered_json()).is_string()
            ? QString::fromStdString(entry["track"].get<std::string>())
            : QString();
        for (const auto& release : _list(entry, "releases"))
            for (const auto& element : _list(release, "versionCodes"))
                if (const auto listed = _version_code(element)) {
                    highest = std::max(highest, *listed);
                    if (*listed == code && (where.isEmpty() || name == track))
                        where = name == track ? u"bu versionCode [%1] track'da allaqachon jonli"_s.arg(track)
                                              : u"u Play'da [%1] track'ida bor"_s.arg(name);
                }
    }
    for (const auto& bundle : _list(bundles, "bundles"))
        if (const auto listed
            = bundle.is_object() ? _version_code(bundle.value("versionCode", ordered_json())) : std::nullopt) {
            highest = std::max(highest, *listed);
            if (*listed == code && where.isEmpty())
                where = u"shu kod bilan AAB Play'ga avval yuklangan (reliz o'chirilgan yoki nashr qilinmagan bo'lsa "
                        u"ham, kod qayta ishlatilmaydi)"_s;
        }
    if (where.isEmpty())
        return;
    const QString next = highest < MAX_VERSION_CODE ? QString::number(highest + 1) : u"yo'q"_s;
    throw PublishError(QStringList { u"versionCode %1 Play'da band: %2."_s.arg(code).arg(where), QString(),
        u"Yechim: versionCode'ni Play'dagi keyingi bo'sh kodga (%1) o'rnating — `ferrowick-cli version ILOVA "
        u"--next-from-play` yoki Play holati oynasidagi tugma shuni qiladi — va AAB'ni qayta quring."_s.arg(next),
        u"Hech narsa yuklanmadi — edit bekor qilinadi."_s }
                           .join(u'\n'));
}

// Each file in the edit, for the bundle's code, before the track update: a missing one is a log
// line; one that fails stops the transaction, so nothing is committed without it.
void _send_deobfuscation_files(PlayClient& client, const QString& package, const QString& edit_id, qint64 code,
    const std::vector<DeobfuscationFile>& files, const std::function<void(const QString&)>& log)
{
    for (const DeobfuscationFile& file : files) {
        const QString label = _deobfuscation_label(file.type);
        if (file.path.isEmpty()) {
            log(_line(label,
                file.older ? u"eski (%1): AAB'ni yaratgan build'dan oldin yozilgan, avvalgi build'dan qolgan — "
                             u"yuklanmaydi"_s.arg(file.looked)
                           : u"topilmadi (%1) — yuklanmaydi"_s.arg(file.looked)));
            continue;
        }
        QTemporaryDir packed;
        QString path = file.path;
        const QFileInfo info(path);
        try {
            if (info.isDir()) {
                if (!packed.isValid())
                    throw std::runtime_error("vaqtinchalik papka yaratilmadi");
                path = packed.filePath(u"native-debug-symbols.zip"_s);
                pack_native_symbols(file.path, path);
            }
            const QFileInfo sent(path);
            if (!sent.isFile())
                throw std::runtime_error(u"fayl topilmadi: %1"_s.arg(path).toStdString());
            client.edits_deobfuscationfiles_upload(package, edit_id, code, file.type, path);
            log(_line(label,
                u"%1 (%2 MB) -> vc %3 (%4)"_s.arg(info.fileName(), _megabytes_of(sent.size())).arg(code).arg(file.type)));
        } catch (const std::exception& error) {
            throw PublishError(QStringList { u"%1 fayli Play'ga yuklanmadi (%2, %3): %4"_s.arg(
                                                 label, file.type, info.fileName(), _brief(error)),
                u"Edit commit QILINMADI — hech narsa nashr qilinmadi."_s,
                u"Yechim: qayta urinib ko'ring, yoki bu fayllarsiz yuklash uchun Sozlamalardagi 'Mapping va native "
                u"simvollarni AAB bilan birga yuklash' belgisini o'chiring (buyruq satrida --no-mapping)."_s }
                                   .join(u'\n'));
        }
    }
}

} // namespace

QString _explain(std::optional<int> status, const QString& message, const QString& package)
{
    const QString lowered = message.toLower();
    const QString head = u"HTTP %1: %2"_s.arg(status ? QString::number(*status) : u"?"_s, message);
    const QString base = QString::fromLatin1(PLAY_CONSOLE_BASE);
    // The wrong-key explanation still comes first.
    const bool wrong_key = status == 403 && _contains_any(lowered, WRONG_KEY_MARKERS);
    if (const auto refusal = _common_refusal(status, lowered, base); refusal && !wrong_key)
        return head + u"\n\n"_s + *refusal;
    if (const auto refusal = _release_refusal(status, lowered); refusal && !wrong_key)
        return head + u"\n\n"_s + *refusal;
    if (status == 403) {
        if (_contains_any(lowered, WRONG_KEY_MARKERS))
            return QStringList {
                head,
                QString(),
                u"SABAB: bu Android App Bundle Play'da ro'yxatdan o'tgan APP SIGNING KEY bilan EMAS, boshqa "
                u"(noto'g'ri) "
                u"kalit bilan imzolangan. Bu SERVICE ACCOUNT ruxsati bilan bog'liq EMAS — Console'da ruxsat "
                u"qidirishning "
                u"hojati yo'q."_s,
                QString(),
                u"Yuqoridagi xabarda 'Found' — shu AAB'ning haqiqiy imzosi, 'expected' — Play kutayotgan to'g'ri kalit."_s,
                QString(),
                u"Tekshiring:"_s,
                u"  1. `android/key.properties` fayli mavjudmi? YO'Q bo'lsa Gradle jimgina DEBUG kalit bilan imzolaydi "
                u"— "
                u"aynan shu xato shundan kelib chiqadi."_s,
                u"  2. To'g'ri `upload-keystore.jks` (Play'ga ilgari yuklangan kalit) bilan qayta imzolab AAB'ni qayta "
                u"quring."_s,
                u"  3. Kalit haqiqatan yo'qolgan/almashtirilgan bo'lsa: Play Console -> Setup -> App integrity -> "
                u"\"Request upload key reset\"."_s,
            }
                .join(u'\n');
        if (_contains_any(lowered, PERMISSION_MARKERS))
            return head + u"\n\n"_s
                + u"Service account'ga '%1' ilovasi uchun ruxsat berilmagan. Play Console > Users and permissions > "
                  u"service account'ni qo'shing (Release manager) va Google Cloud'da Android Publisher API "
                  u"yoqilganini tekshiring."_s.arg(package);
        return head;
    }
    if (status == 401)
        return head + u"\n\n"_s
            + u"Kalit yaroqsiz yoki muddati o'tgan — Google Cloud'da yangi service-account kaliti yarating."_s;
    if (status == 404)
        return head + u"\n\n"_s +
               QStringList{
                   u"Bu paket ('%1') Play Console'da hali RO'YXATDAN O'TKAZILMAGAN (ilova umuman yaratilmagan)."_s.arg(
                       package),
                   QString(),
                   u"Google Play Developer API'da yangi ilova/paket YARATISH imkoni YO'Q (bunga alohida metod mavjud "
                   u"emas) — bu qadam har doim Play Console'da QO'LDA bajarilishi kerak:"_s,
                   u"  1. "_s + base + u"/console -> \"Create app\""_s,
                   u"  2. applicationId aynan '%1' bo'lishi uchun birinchi AAB shu paket nomi bilan quriladi (Console "
                   u"o'zi so'ramaydi, birinchi yuklashda avtomatik bog'lanadi)"_s.arg(package),
                   u"  3. Nomi, standart tili, ilova/o'yin va bepul/pullik tanlanadi"_s,
                   QString(),
                   u"MUHIM: ilova Console'da yaratilib, lekin hali BIRORTA HAM AAB yuklanmagan bo'lsa — bu muammo EMAS. "
                   u"Birinchi AAB'ni ham shu vositadan (API orqali) yuklash mumkin. Faqat ilova Console'da "
                   u"REGISTRATSIYA qilinmagan bo'lsa shu xato chiqadi."_s,
               }.join(u'\n');
    if (status == 400)
        return head + u"\n\n"_s
            + u"Play so'rovni rad etdi. Ko'p uchraydigan sabab: qo'llab-quvvatlanmagan til kodi yoki noto'g'ri "
              u"versionCode."_s;
    return head;
}

namespace {

// The devices whose tracks Play names with a prefix: "wear:production", "tv:internal", ...
const QString FORM_FACTOR_PREFIX = u"(?:wear|automotive|tv|android_xr):"_s;

} // namespace

std::optional<QString> track_name_problem(const QString& track)
{
    static const QRegularExpression name_re(u"^(?:%1)?[A-Za-z0-9][A-Za-z0-9_.-]{0,99}$"_s.arg(FORM_FACTOR_PREFIX));
    if (name_re.match(track).hasMatch())
        return std::nullopt;
    return u"Noto'g'ri track: '%1'. Ruxsat etilgan: %2, form-factor track'lari (wear:, automotive:, tv:, "
           u"android_xr: bilan, masalan wear:production) va ilovaning Play'dagi yopiq test track'lari"_s.arg(
               track, _texts(VALID_TRACKS).join(u", "_s));
}

std::optional<QString> track_missing_on_play(const QString& track, const ordered_json& listed)
{
    QStringList names = _texts(VALID_TRACKS);
    if (names.contains(track))
        return std::nullopt;
    for (const auto& entry : _list(listed, "tracks")) {
        const auto name = entry.is_object() ? entry.value("track", ordered_json()) : ordered_json();
        if (!name.is_string())
            continue;
        const QString text = QString::fromStdString(name.get<std::string>());
        if (text == track)
            return std::nullopt;
        if (!names.contains(text))
            names << text;
    }
    return u"Play'da '%1' track'i yo'q. Bu ilovaning track'lari: %2.\nYopiq test yoki form-factor track'i avval "
           u"Play Console'da yaratiladi.\nHech narsa nashr qilinmadi — edit bekor qilinadi."_s.arg(
               track, names.join(u", "_s));
}

bool is_production_track(const QString& track)
{
    static const QRegularExpression production_re(u"^(?:%1)?production$"_s.arg(FORM_FACTOR_PREFIX));
    return production_re.match(track).hasMatch();
}

PlayRefusal _refusal_kind(std::optional<int> status, const QString& lowered)
{
    if (status != 400 && status != 403)
        return PlayRefusal::Other;
    if (lowered.contains(u"only releases with status draft may be created on draft app"_s))
        return PlayRefusal::DraftApp;
    if (lowered.contains(u"changes cannot be sent for review automatically"_s))
        return PlayRefusal::ReviewFlagNeeded;
    if (lowered.contains(u"changes are sent for review automatically"_s)
        && lowered.contains(u"changesnotsentforreview"_s))
        return PlayRefusal::ReviewFlagRefused;
    return PlayRefusal::Other;
}

QString default_release_name(const QString& version_name, qint64 version_code)
{
    if (version_name.trimmed().isEmpty())
        return {};
    return u"%1 (%2)"_s.arg(version_name.trimmed()).arg(version_code);
}

std::optional<QString> upload_extras_problem(const PlayUpload& request)
{
    if (const auto priority = request.in_app_update_priority;
        priority && (*priority < MIN_UPDATE_PRIORITY || *priority > MAX_UPDATE_PRIORITY))
        return u"Yangilanish ustuvorligi (inAppUpdatePriority) %1 dan %2 gacha butun son bo'ladi, berilgan: %3."_s
            .arg(MIN_UPDATE_PRIORITY)
            .arg(MAX_UPDATE_PRIORITY)
            .arg(*priority);
    if (request.status == u"draft"_s && request.user_fraction)
        return u"Qoralama (draft) reliz tarqatish foizisiz yuboriladi."_s;
    for (const DeobfuscationFile& file : request.deobfuscation_files)
        if (file.type != u"proguard"_s && file.type != u"nativeCode"_s)
            return u"Noto'g'ri deobfuscation fayli turi: '%1' (proguard yoki nativeCode bo'ladi)."_s.arg(file.type);
    return std::nullopt;
}

QString console_url(const QString& package, const QString& track, const QString& developer_id)
{
    const QString base = QString::fromLatin1(PLAY_CONSOLE_BASE);
    if (developer_id.isEmpty())
        return base + u"/console/"_s;
    return base + u"/console/u/0/developers/"_s + developer_id + u"/app/"_s + package + u"/tracks/"_s + track;
}

PublishResult upload(const QString& sa_json_text, const PlayUpload& request)
{
    const QString& package = request.package;
    const QString& track = request.track;
    const QString& status = request.status;
    const QString& aab_path = request.aab_path;
    const std::optional<double>& user_fraction = request.user_fraction;
    if (const auto problem = track_name_problem(track))
        throw PublishError(*problem);
    if (!_texts(VALID_STATUSES).contains(status))
        throw PublishError(u"Noto'g'ri status: '%1'"_s.arg(status));
    if (const auto problem = upload_extras_problem(request))
        throw PublishError(*problem);
    if (const auto problem = _upload_fraction_problem(status, user_fraction))
        throw PublishError(*problem);
    if (package.isEmpty())
        throw PublishError(u"applicationId bo'sh — yuklab bo'lmaydi."_s);
    const QFileInfo info(aab_path);
    if (!info.isFile())
        throw PublishError(u"Fayl topilmadi: "_s + aab_path);
    if (const QString extension = _extension(aab_path); extension.toLower() != u".aab"_s)
        throw PublishError(
            u"Play Console faqat .aab (App Bundle) qabul qiladi, berilgan: %1. APK faqat lokal sinov uchun."_s.arg(
                extension));
    if (const auto warning = check_debug_signature(aab_path))
        throw PublishError(*warning);
    const BundleFacts facts = examine_bundle(aab_path);
    if (const auto refusal = unsigned_bundle_refusal(facts))
        throw PublishError(*refusal);
    auto [client, email] = build_service(sa_json_text);

    const auto log = [&](const QString& line) {
        if (request.on_log)
            request.on_log(line);
    };
    client->set_log(log);
    client->set_retry_seconds(request.retry_seconds);
    const QFileInfo current(aab_path);
    if (!current.isFile())
        throw PublishError(u"Fayl topilmadi: "_s + aab_path);
    const QString size = QString::number(static_cast<double>(current.size()) / 1048576.0, 'f', 1);
    log(_line(u"Service account"_s, email));
    log(_line(u"Package"_s, package));
    log(_line(u"AAB"_s, u"%1 (%2 MB)"_s.arg(current.fileName(), size)));
    log(_line(u"Track"_s, track));
    if (user_fraction)
        log(_line(u"Tarqatish"_s, QString::number(*user_fraction * 100.0, 'g', 6) + u"% (inProgress)"_s));
    log(_line(u"Rejim"_s, request.dry_run ? u"DRY-RUN (commit YO'Q)"_s : u"HAQIQIY YUKLASH"_s));
    if (request.changes_not_sent_for_review)
        log(_review_flag_line());
    log(QString(60, u'-'));

    PublishResult result;
    try {
        PlayEdit edit(*client, package, log, u"nashr qilinmadi"_s);
        edit.open();

        const ordered_json live = edit.tracks();
        if (const auto missing = track_missing_on_play(track, live))
            throw PublishError(*missing);
        if (status != u"draft"_s && _draft_app(live))
            throw PublishError(u"Play'dagi track'larda faqat qoralama (draft) relizlar bor: ilova hali nashr "
                               u"qilinmagan, Play unga faqat 'draft' statusli reliz qabul qiladi.\n"_s
                    + _draft_remedy(QString::fromLatin1(PLAY_CONSOLE_BASE))
                    + u"\nHech narsa yuklanmadi — edit bekor qilinadi."_s,
                PlayRefusal::DraftApp);
        const qint64 live_max = _live_maximum(live);
        log(_line(u"Jonli max vc"_s, QString::number(live_max)));
        if (user_fraction)
            _refuse_second_staged(live, track);
        // A code Play has seen is refused before a byte of the bundle goes out.
        if (facts.version_code)
            _refuse_used_code(*facts.version_code, live, edit.bundles(), track);

        log(u"AAB yuklanmoqda..."_s);
        const auto progress = [&](double fraction) {
            if (request.on_progress)
                request.on_progress(static_cast<int>(fraction * 100));
        };
        const ordered_json bundle = client->edits_bundles_upload(package, edit.id(), aab_path, progress);
        if (request.on_progress)
            request.on_progress(100);

        const auto version = bundle.is_object() ? bundle.value("versionCode", ordered_json()) : ordered_json();
        const auto code = _version_code(version);
        if (!code && !version.is_null())
            throw std::runtime_error(u"Play javobidagi versionCode yaroqsiz (edits.bundles.upload): %1"_s
                                         .arg(QString::fromUtf8(dump_json(version)))
                                         .toStdString());
        if (!code)
            throw std::runtime_error("Play javobida versionCode yo'q (edits.bundles.upload)");
        const qint64 new_code = *code;
        log(_line(u"Yuklandi"_s, u"versionCode="_s + QString::number(new_code)));

        if (new_code <= live_max)
            throw PublishError(QStringList {
                u"Yangi versionCode (%1) jonli maksimumdan (%2) katta emas. Play eski/teng versionCode'ni "
                u"qabul qilmaydi."_s.arg(new_code)
                    .arg(live_max),
                QString(), u"Yechim: versionCode'ni oshirib AAB'ni qayta quring."_s,
                u"Hech narsa nashr qilinmadi — edit bekor qilinadi."_s }
                                   .join(u'\n'));

        _send_deobfuscation_files(*client, package, edit.id(), new_code, request.deobfuscation_files, log);

        ordered_json release = ordered_json::object();
        const QString name
            = request.release_name.trimmed().isEmpty() ? default_release_name(request.version_name, new_code)
                                                       : request.release_name.trimmed();
        if (!name.isEmpty()) {
            release["name"] = name.toStdString();
            log(_line(u"Reliz nomi"_s, name));
        }
        release["status"] = status.toStdString();
        release["versionCodes"] = ordered_json::array({ std::to_string(new_code) });
        if (request.in_app_update_priority) {
            release["inAppUpdatePriority"] = *request.in_app_update_priority;
            log(_line(u"Ustuvorlik"_s, u"inAppUpdatePriority=%1"_s.arg(*request.in_app_update_priority)));
        }
        if (request.release_notes && !request.release_notes->isEmpty()) {
            release["releaseNotes"] = to_json(*request.release_notes);
            QStringList languages;
            for (const auto& note : *request.release_notes)
                languages.append(note.language);
            log(_line(u"Release notes"_s, languages.join(u", "_s)));
        } else {
            log(_line(u"Release notes"_s, u"(yo'q)"_s));
        }
        if (user_fraction)
            release["userFraction"] = *user_fraction;
        ordered_json body = ordered_json::object();
        body["track"] = track.toStdString();
        body["releases"] = ordered_json::array({ release });
        edit.update_track(track, body);
        log(u"Track yangilandi: [%1] <- vc %2 (status=%3)"_s.arg(track).arg(new_code).arg(status));

        result.ok = true;
        result.version_code = new_code;
        result.track = track;
        result.edit_id = edit.id();
        if (request.dry_run) {
            // Play's rules of the release (a staged share, a second staged release) are met only
            // here: without it a dry run would pass what the commit then refuses.
            edit.validate();
            log(QString());
            log(u"DRY-RUN: commit QILINMADI, edit bekor qilinadi."_s);
            if (request.changes_not_sent_for_review)
                log(_review_flag_note());
            log(u"Haqiqiy nashr uchun 'Quruq rejim' belgisini olib tashlang."_s);
            result.dry_run = true;
            result.message = u"DRY-RUN muvaffaqiyatli: vc %1 yuklandi va [%2] uchun tekshirildi. Play'ga NASHR "
                             u"QILINMADI."_s.arg(new_code)
                                 .arg(track);
        } else {
            result.console_url = console_url(package, track, request.developer_id);
            const QString where = u"vc %1 [%2]"_s.arg(new_code).arg(track);
            edit.set_changes_not_sent_for_review(request.changes_not_sent_for_review);
            if (request.before_commit)
                request.before_commit(new_code);
            const PlayEdit::Commit commit = edit.commit_on_tracks(
                [&](const ordered_json& tracks) { return _stands_on(tracks, track, new_code, status); },
                { where + u" da turibdi (status="_s + status + u")"_s, where + u" da yo'q — nashr qilinmadi"_s });
            using Kind = PlayEdit::Commit::Kind;
            if (commit.kind == Kind::NotLive)
                throw PublishError(QStringList { u"Nashr qilinmadi: edits.commit'ga aniq javob kelmadi, Play'dagi "
                                                 u"[%1] track o'qib tekshirildi — vc %2 unda yo'q."_s.arg(track)
                                                     .arg(new_code),
                    u"Commit javobi: "_s + commit.unclear, QString(), u"Yuklashni qayta urinib ko'ring."_s }
                                       .join(u'\n'));
            if (commit.kind == Kind::Unknown)
                throw PublishOutcomeUnknown(
                    QStringList { u"Natija NOMA'LUM: edits.commit'ga aniq javob kelmadi, Play'dagi holatni "
                                  u"tekshirib ham bo'lmadi."_s,
                        u"vc %1 [%2] track'ida nashr qilingan bo'lishi ham, qilinmagan bo'lishi ham mumkin — "
                        u"Play Console'da tekshiring: %3"_s.arg(new_code)
                            .arg(track, result.console_url),
                        u"Reliz u yerda bo'lsa, qayta yuklash shart emas (shu versionCode bilan qayta yuklash "
                        u"rad etiladi)."_s,
                        QString(), u"Commit javobi: "_s + commit.unclear, u"Tekshiruv: "_s + commit.failure }
                        .join(u'\n'),
                    result.console_url);
            log(QString());
            log(u"COMMIT OK: vc %1 -> [%2]"_s.arg(new_code).arg(track));
            QStringList message { u"Nashr qilindi: versionCode %1 -> [%2]."_s.arg(new_code).arg(track) };
            if (status == u"draft"_s)
                message << u"Reliz qoralama (draft): u Play Console'da yaratildi, uni o'sha yerda ko'rib chiqib qo'lda "
                           u"nashr qiling."_s;
            if (request.changes_not_sent_for_review)
                message << _review_flag_waits();
            if (user_fraction)
                message << u"Bosqichli tarqatish: %1 foydalanuvchiga; qolganlarda avvalgi reliz qoladi."_s.arg(
                    QString::number(*user_fraction * 100.0, 'g', 6) + u"%"_s);
            if (commit.kind == Kind::Live)
                message << u"(Commit'ga aniq javob kelmadi; Play'dagi track o'qib tasdiqlandi.)"_s;
            message << u"Play Console'da ko'rinishi uchun bir necha daqiqa kuting."_s << QString()
                    << u"DIQQAT: agar Play Console'da 'Managed publishing' YOQILGAN bo'lsa, reliz avtomatik "
                       u"chiqmaydi — Console'da qo'lda 'Publish' bosishingiz kerak."_s;
            result.message = message.join(u'\n');
        }
    } catch (...) {
        _rethrow_explained(package);
    }
    return result;
}

} // namespace ferrowick::core

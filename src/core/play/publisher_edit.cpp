// SPDX-License-Identifier: MIT
// The edit transaction: open, read, validate or commit, and delete on every other way out.
#include "core/play/publisher_edit_p.h"

#include "core/play/publisher.h"

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString _edit_id(const ordered_json& edit)
{
    if (edit.is_object()) {
        const auto it = edit.find("id");
        if (it != edit.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    throw std::runtime_error("Play javobida edit id yo'q (edits.insert)");
}

// Play's refusal of a commit that was already applied: what a commit that reached Play twice
// gets back.
bool _already_committed(const HttpError& error)
{
    const auto [status, message] = humanize_http_error(error);
    const QString lowered = message.toLower();
    return status == 400 && lowered.contains(u"already"_s) && lowered.contains(u"committed"_s);
}

} // namespace

QString _brief(const std::exception& error)
{
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        const auto [status, message] = humanize_http_error(*http);
        return u"HTTP %1: %2"_s.arg(status ? QString::number(*status) : u"?"_s, message);
    }
    return QString::fromUtf8(error.what());
}

QString _line(const QString& label, const QString& value)
{
    return label.leftJustified(16) + u": "_s + value;
}

PlayEdit::PlayEdit(PlayClient& client, QString package, Log log, QString untouched)
    : m_client(client)
    , m_package(std::move(package))
    , m_log(std::move(log))
    , m_untouched(std::move(untouched))
{ }

PlayEdit::~PlayEdit()
{
    discard();
}

void PlayEdit::say(const QString& line) const
{
    if (m_log)
        m_log(line);
}

void PlayEdit::open()
{
    m_id = _edit_id(m_client.edits_insert(m_package));
    say(_line(u"Edit ochildi"_s, m_id));
}

ordered_json PlayEdit::tracks()
{
    return m_client.edits_tracks_list(m_package, m_id);
}

ordered_json PlayEdit::bundles()
{
    return m_client.edits_bundles_list(m_package, m_id);
}

ordered_json PlayEdit::listings()
{
    return m_client.edits_listings_list(m_package, m_id);
}

void PlayEdit::update_listing(const QString& language, const ordered_json& body)
{
    m_client.edits_listings_update(m_package, m_id, language, body);
}

void PlayEdit::update_track(const QString& track, const ordered_json& body)
{
    m_client.edits_tracks_update(m_package, m_id, track, body);
}

void PlayEdit::validate()
{
    m_client.edits_validate(m_package, m_id);
}

void PlayEdit::discard()
{
    if (m_id.isEmpty() || m_closed)
        return;
    m_closed = true;
    try {
        m_client.edits_delete(m_package, m_id);
    } catch (const std::exception&) {
        return;
    }
    say(_line(u"Edit tozalandi"_s, m_id + u" ("_s + m_untouched + u")."_s));
}

PlayEdit::Commit PlayEdit::commit(const std::function<bool(PlayEdit& reading)>& stands, const Verdicts& verdicts)
{
    Commit out;
    try {
        m_client.edits_commit(m_package, m_id, m_changes_not_sent_for_review);
        m_closed = true;
        return out;
    } catch (const NetworkError& error) {
        out.unclear = QString::fromUtf8(error.what());
    } catch (const HttpError& error) {
        // A server error says nothing of whether the commit was applied before it.
        if (!_already_committed(error) && error.status().value_or(0) < 500)
            throw;
        out.unclear = _brief(error);
    }

    // The edit is deleted first, so that a commit still under way cannot land after the check.
    m_closed = true;
    say(_line(u"Commit javobi"_s, u"aniq emas — "_s + out.unclear));
    say(u"Play'dagi holat tekshirilmoqda..."_s);
    bool deleted = false;
    try {
        m_client.edits_delete(m_package, m_id);
        deleted = true;
    } catch (const std::exception&) { }
    std::optional<bool> live;
    try {
        PlayEdit reading(m_client, m_package);
        reading.open();
        live = stands(reading);
    } catch (const std::exception& error) {
        out.failure = _brief(error);
    }
    if (live == true) {
        out.kind = Commit::Kind::Live;
        say(_line(u"Tekshiruv"_s, verdicts.live));
    } else if (live == false) {
        out.kind = Commit::Kind::NotLive;
        say(_line(u"Tekshiruv"_s, verdicts.not_live));
        if (deleted && verdicts.cleaned_when_not_live)
            say(_line(u"Edit tozalandi"_s, m_id + u" ("_s + m_untouched + u")."_s));
    } else {
        out.kind = Commit::Kind::Unknown;
        say(_line(u"Tekshiruv"_s, u"bajarilmadi — "_s + out.failure));
    }
    return out;
}

ordered_json _live_tracks(PlayClient& client, const QString& package)
{
    PlayEdit reading(client, package);
    reading.open();
    return reading.tracks();
}

} // namespace ferrowick::core

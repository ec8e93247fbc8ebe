// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"
#include "core/project/listing.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The store listing on Play: read in an edit that is deleted again, and changed in an edit of
// its own (one listings.update per language that changes). Like the upload these block their
// thread and must run on a worker.
namespace ferrowick::core {

// The listings of an edits.listings.list response; members other than the texts and the video
// are passed over.
std::vector<PlayListing> play_listings(const ordered_json& response);

// The SHA-256 of an edits.images.list response, in Play's order.
QStringList play_image_hashes(const ordered_json& response);

// Play's listings, read in an edit that is always deleted, with the images of each type that a
// target sends (edits.images.list) of the languages Play has. Throws PublishError for the key
// and for API error responses; other failures pass unchanged.
std::vector<PlayListing> read_play_listings(
    const QString& sa_json_text, const QString& package, const QList<ListingSlot>& targets = {});

// The body of one listings.update: the language, the three texts as they will stand (an empty
// one left out) and Play's video, so that an update never drops it.
ordered_json listing_body(const ListingChange& change);

struct ListingResult {
    bool ok = false;
    bool dry_run = false;
    QString message;
    QString edit_id;
    QStringList languages; // the languages updated (on a dry run: that would be)
    int images = 0; // the image files uploaded into the edit
};

// One edit: insert, listings.list, listings.update for every language that changes, its
// images where Play's differ (screenshots: deleteall, then each uploaded in order; an icon or
// a feature graphic: one upload), then commit, or on a dry run edits.validate and delete. An
// image that fails leaves the edit uncommitted and the error names it. Nothing to change: the edit is deleted and
// the result says so. Any edit not committed is deleted; a commit without a clear answer is
// decided by reading the listings back. changes_not_sent_for_review: the commit carries
// changesNotSentForReview=true, as an upload's does. Throws PublishError (with Play's review
// refusals named), and PublishOutcomeUnknown when even that reading fails.
ListingResult push_listing(const QString& sa_json_text, const QString& package, const QList<ListingSlot>& targets,
    bool dry_run = true, const std::function<void(const QString&)>& on_log = {},
    bool changes_not_sent_for_review = false);

} // namespace ferrowick::core

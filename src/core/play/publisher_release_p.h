// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QString>

#include <exception>
#include <optional>

// What the upload, the access check and the release actions share.
namespace ferrowick::core {

class HttpError;
class PublishError;
enum class PlayRefusal;

// A version code as the API writes it (a decimal text, or a number): absent when it is no whole
// number or lies outside 1 to MAX_VERSION_CODE.
std::optional<qint64> _version_code(const ordered_json& value);

// The user-facing error of an API error response for the package.
PublishError _api_error(const HttpError& error, const QString& package);
// Inside a catch block of a transaction: throws the caught error as the user sees it — a
// PublishError unchanged, an API error explained, any other std::exception as "Kutilmagan xato:
// …"; anything else passes unchanged.
[[noreturn]] void _rethrow_explained(const QString& package);

// Why an upload of this status and fraction must not be sent; absent when it may.
std::optional<QString> _upload_fraction_problem(const QString& status, std::optional<double> user_fraction);
// Throws PublishError when the track of a tracks.list response has a release in progress: a staged
// upload would be a second one.
void _refuse_second_staged(const ordered_json& response, const QString& track);
// The header line of a commit that carries changesNotSentForReview, and what a dry run says of it.
QString _review_flag_line();
QString _review_flag_note();
// The line of a committed result whose changes wait in the Console to be sent for review.
QString _review_flag_waits();
// Which of Play's refusals that a front end may answer (status and message lower-cased).
PlayRefusal _refusal_kind(std::optional<int> status, const QString& lowered);
// The explanation of Play's refusals of releases and fractions (message lower-cased).
std::optional<QString> _release_refusal(std::optional<int> status, const QString& lowered);

} // namespace ferrowick::core

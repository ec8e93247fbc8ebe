// SPDX-License-Identifier: MIT
#pragma once

#include "core/jsonio.h"

#include <QString>

#include <exception>
#include <optional>

// What the upload, the access check and the release actions share.
namespace ferrowick::core {

class HttpError;
class PublishError;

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
// The explanation of Play's refusals of releases and fractions (message lower-cased).
std::optional<QString> _release_refusal(std::optional<int> status, const QString& lowered);

// For the layer's other edits (the store listing): the id of an edits.insert answer, an error
// in one line ("HTTP 400: ..."), and Play's refusal of a commit that it had applied already.
QString _edit_id_of(const ordered_json& edit);
QString _error_brief(const std::exception& error);
bool _commit_already_applied(const HttpError& error);

} // namespace ferrowick::core

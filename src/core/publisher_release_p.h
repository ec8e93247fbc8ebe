// SPDX-License-Identifier: MIT
#pragma once

#include "core/jsonio.h"

#include <QString>

#include <optional>

// What the upload and the error explanations take from the release actions.
namespace ferrowick::core {

// Why an upload of this status and fraction must not be sent; absent when it may.
std::optional<QString> _upload_fraction_problem(const QString& status, std::optional<double> user_fraction);
// Throws PublishError when the track of a tracks.list response has a release in progress: a staged
// upload would be a second one.
void _refuse_second_staged(const ordered_json& response, const QString& track);
// The explanation of Play's refusals of releases and fractions (message lower-cased).
std::optional<QString> _release_refusal(std::optional<int> status, const QString& lowered);

} // namespace ferrowick::core

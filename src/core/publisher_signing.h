// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

namespace ferrowick::core {

// Looks into an Android App Bundle for its JAR signing certificate and returns the warning to
// show when it is the Android debug certificate, which Google Play always refuses. Absent when
// the bundle is release-signed, unsigned or cannot be read: this is an early warning only and
// never blocks an upload for lack of a readable certificate. Never throws.
std::optional<QString> check_debug_signature(const QString& bundle_path);

} // namespace ferrowick::core

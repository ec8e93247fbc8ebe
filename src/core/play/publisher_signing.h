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

// What the bundle itself says, read before anything is sent. Never throws.
struct BundleFacts {
    bool archive = false; // a ZIP archive that could be listed
    bool has_signature = false; // a signature block under META-INF/
    std::optional<qint64> version_code; // from base/manifest/AndroidManifest.xml
};
BundleFacts examine_bundle(const QString& bundle_path);

// The refusal of a bundle that is a ZIP archive without any signature block; absent otherwise.
std::optional<QString> unsigned_bundle_refusal(const BundleFacts& facts);

} // namespace ferrowick::core

// SPDX-License-Identifier: MIT
#pragma once

#include "core/play/publisher.h"

#include <QDateTime>
#include <QString>

#include <optional>

#include <vector>

// The files that turn a release build's crash reports back into names: R8/ProGuard's
// mapping.txt and the native debug symbols, where Gradle and Flutter leave them next to the bundle.
namespace ferrowick::core {

// The two files of a bundle at {outputs}/bundle/{variant}/*.aab: {outputs}/mapping/{variant}/
// mapping.txt ("proguard"), and {outputs}/native-debug-symbols/{variant}/native-debug-symbols.zip,
// or else Flutter's split debug info in {outputs}/symbols ("nativeCode", a folder). One that is
// not there has an empty path and says where it was looked for. With built_since (when the
// bundle's build started), one written before it is from an earlier build: it has an empty path
// too, `older` set and `looked` naming it; a folder counts by its newest *.symbols file. Always
// both, in that order.
std::vector<DeobfuscationFile> find_deobfuscation_files(
    const QString& aab_path, const std::optional<QDateTime>& built_since = std::nullopt);

// The size of what would be sent: the file's, or for a folder the sum of its *.symbols files.
qint64 deobfuscation_size(const DeobfuscationFile& file);

// Flutter's *.symbols files of `folder` as the ZIP that Play reads native symbols from, one
// folder an ABI: app.android-arm64.symbols becomes arm64-v8a/libapp.so.dbg. Throws
// std::runtime_error (Uzbek text) when the folder holds none or the archive cannot be written.
void pack_native_symbols(const QString& folder, const QString& zip_path);

} // namespace ferrowick::core

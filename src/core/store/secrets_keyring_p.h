// SPDX-License-Identifier: MIT
#pragma once

#include "core/store/secrets.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where the keyring cipher keeps its key: QtKeychain on Linux and macOS, the Windows Credential
// Manager on Windows. Both are usable from any thread.
namespace ferrowick::core::keyring_store {

// The key of the entry; empty when there is no such entry. Throws unreachable() when the store
// cannot be asked.
std::optional<QByteArray> read_key(const QString& service, const QString& account);

// Stores key as the entry (replacing one that is there) and wipes the caller's buffer once the
// store has its copy. Throws unreachable() on failure.
void write_key(const QString& service, const QString& account, const QByteArray& key);

// The cipher's error when the store cannot be reached; detail says why, when known.
CipherError unreachable(const QString& detail);

} // namespace ferrowick::core::keyring_store

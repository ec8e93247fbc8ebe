// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// Clearing plaintext secrets from memory once they are no longer needed.
namespace ferrowick::core {

// Overwrites the bytes (in a way the compiler may not drop) and empties the array. A buffer
// shared with another QByteArray is detached first, so only this copy is cleared.
void wipe(QByteArray& bytes);

// Clears the bytes in place for every QByteArray that shares them. Only for a buffer that
// nobody reads any more.
void wipe_shared(const QByteArray& bytes);

} // namespace ferrowick::core

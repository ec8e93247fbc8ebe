// SPDX-License-Identifier: MIT
#include "core/base/wipe.h"

#include <openssl/crypto.h>

namespace ferrowick::core {

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe_shared(const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

} // namespace ferrowick::core

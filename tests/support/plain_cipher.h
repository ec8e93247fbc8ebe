// SPDX-License-Identifier: MIT
#pragma once

#include "core/store/secrets.h"

namespace ferrowick::test {

// Seals nothing: for a store whose file lives in a temporary folder, or to measure the
// store's own cost without a cipher's.
class PlainCipher final : public core::Cipher {
public:
    QString name() const override { return QStringLiteral("plain"); }
    QByteArray encrypt(const QByteArray& plain) override { return plain; }
    QByteArray decrypt(const QByteArray& sealed) override { return sealed; }
};

} // namespace ferrowick::test

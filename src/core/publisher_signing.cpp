// SPDX-License-Identifier: MIT
#include "core/publisher_signing.h"

namespace ferrowick::core {

std::optional<QString> check_debug_signature(const QString& bundle_path)
{
    Q_UNUSED(bundle_path);
    return std::nullopt;
}

} // namespace ferrowick::core

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <typeinfo>

// How an error that no flow expected is named to the user, the same in every front end.
namespace ferrowick::core {

// The type's name as written in the source, without the program's own namespaces
// ("BuildError", "std::runtime_error").
QString type_name(const std::type_info& type);
// The type of the exception being handled in the current catch block; empty when unknown.
QString current_exception_type();
// "Kutilmagan xato: {message}" for the exception being handled; the type name for one that is
// not a std::exception. Only inside a catch block.
QString unexpected_error_text();

} // namespace ferrowick::core

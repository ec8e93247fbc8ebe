// SPDX-License-Identifier: MIT
#include "core/base/error_text.h"

#include <exception>

#if __has_include(<cxxabi.h>)
#include <cstdlib>
#include <cxxabi.h>
#define FERROWICK_HAS_CXXABI 1
#endif

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

QString _demangled(const char* name)
{
#ifdef FERROWICK_HAS_CXXABI
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromUtf8(readable);
        std::free(readable);
        return result;
    }
#endif
    QString result = QString::fromUtf8(name);
    // MSVC names its types "class x" and "struct x".
    for (const QString& word : { u"class "_s, u"struct "_s })
        if (result.startsWith(word))
            result.remove(0, word.size());
    return result;
}

} // namespace

QString type_name(const std::type_info& type)
{
    QString name = _demangled(type.name());
    static const QString own[]
        = { u"ferrowick::core::"_s, u"ferrowick::ui::"_s, u"ferrowick::app::"_s, u"ferrowick::"_s };
    for (const QString& prefix : own)
        name.replace(prefix, QString());
    return name;
}

QString current_exception_type()
{
#ifdef FERROWICK_HAS_CXXABI
    if (const std::type_info* type = abi::__cxa_current_exception_type())
        return type_name(*type);
#endif
    return {};
}

QString unexpected_error_text()
{
    QString message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
        if (message.isEmpty())
            message = type_name(typeid(e));
    } catch (...) {
        message = current_exception_type();
        if (message.isEmpty())
            message = u"noma'lum xato"_s;
    }
    return u"Kutilmagan xato: "_s + message;
}

} // namespace ferrowick::core

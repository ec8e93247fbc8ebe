// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <concepts>
#include <functional>
#include <typeinfo>
#include <utility>

// An error must never unwind through Qt's own frames (Qt is built without exception tables on
// some platforms, and documents throwing through it as unsupported). Every slot and event
// handler of the window that can throw runs inside guarded, which hands the error to the
// reporter that start-up installs (the crash handler).
namespace ferrowick::ui {

// Called inside a catch block with where the error escaped; must not throw.
using ErrorReporter = void (*)(const QString& where);
void set_error_reporter(ErrorReporter reporter);

// Hands the exception being handled to the reporter; without one, to the standard error stream.
void report_escaped(const char* where) noexcept;

// The type's name as written in the source, without the program's own namespaces
// ("BuildError", "std::runtime_error").
QString type_name(const std::type_info& type);
// "Kutilmagan xato: {message}" for the exception being handled; the type name for one that is
// not a std::exception.
QString unexpected_error_text();

template <class F> class Guarded {
public:
    Guarded(const char* where, F f)
        : m_where(where)
        , m_f(std::move(f))
    { }

    template <class... A>
    requires std::invocable<F&, A...>
    void operator()(A&&... args)
    {
        try {
            std::invoke(m_f, std::forward<A>(args)...);
        } catch (...) {
            report_escaped(m_where);
        }
    }

private:
    const char* m_where;
    F m_f;
};

// A slot that reports its errors instead of throwing them into Qt; where names it in the report.
template <class F> Guarded<F> guarded(const char* where, F f)
{
    return Guarded<F>(where, std::move(f));
}

} // namespace ferrowick::ui

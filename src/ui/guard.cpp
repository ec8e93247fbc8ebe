// SPDX-License-Identifier: MIT
#include "ui/guard.h"

#include "core/base/error_text.h"

#include <atomic>
#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

std::atomic<ErrorReporter> g_reporter { nullptr };

} // namespace

void set_error_reporter(ErrorReporter reporter)
{
    g_reporter.store(reporter);
}

void report_escaped(const char* where) noexcept
{
    try {
        const QString place = QString::fromUtf8(where);
        if (const ErrorReporter reporter = g_reporter.load()) {
            reporter(place);
            return;
        }
        std::fprintf(stderr, "%s\n", qPrintable(u"unhandled error in "_s + place + u": "_s + unexpected_error_text()));
    } catch (...) {
        // nothing is left to report to
    }
}

QString type_name(const std::type_info& type)
{
    return core::type_name(type);
}

QString unexpected_error_text()
{
    return core::unexpected_error_text();
}

} // namespace ferrowick::ui

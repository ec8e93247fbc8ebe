// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include "support/fixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

// For the command-line suites, which define FERROWICK_CHECK_JSON and FERROWICK_JSON_SCHEMA.
namespace ferrowick::test {

// The one JSON object of a --json run's standard output, held to the documented schema when
// python3 with jsonschema is there to check it (scratch: a file for it); empty, with a warning,
// when it is no object or the schema refuses it.
inline nlohmann::ordered_json checked_json(const QString& out, const QString& scratch)
{
    const auto value = core::parse_json(out.toUtf8());
    if (!value || !value->is_object()) {
        qWarning("stdout is no JSON object: %s", qPrintable(out));
        return {};
    }
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return *value;
    if (!write_file(scratch, out.toUtf8()))
        return {};
    QProcess check;
    check.start(python, { QString::fromUtf8(FERROWICK_CHECK_JSON), QString::fromUtf8(FERROWICK_JSON_SCHEMA), scratch });
    check.waitForFinished(60000);
    const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    if (check.exitCode() != 0 && !said.contains(QStringLiteral("No module named 'jsonschema'"))) {
        qWarning("the schema refuses the output: %s", qPrintable(said));
        return {};
    }
    return *value;
}

} // namespace ferrowick::test

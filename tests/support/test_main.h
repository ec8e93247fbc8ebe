// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/runtime.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Every test runs with its own empty data folder, so that nothing reads or writes the real one.
// The waits after Play's transient errors run on a clock whose second is a millisecond, so that
// a bound of minutes is reached in a moment (child processes inherit it).
#define FERROWICK_TEST_MAIN(TestClass) FERROWICK_TEST_MAIN_WITH(TestClass, QCoreApplication)

// The same with another application class (QApplication for widget tests).
#define FERROWICK_TEST_MAIN_WITH(TestClass, AppClass)                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        ferrowick::core::runtime::prepare();                                                                           \
        QStandardPaths::setTestModeEnabled(true);                                                                      \
        QTemporaryDir data_dir;                                                                                        \
        if (!data_dir.isValid())                                                                                       \
            return 2;                                                                                                  \
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data_dir.path() + QStringLiteral("/data")));                   \
        qputenv("FERROWICK_PLAY_RETRY_UNIT_MS", "1");                                                                  \
        AppClass app(argc, argv);                                                                                      \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

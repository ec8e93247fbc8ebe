// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Widget tests: a QApplication (offscreen) and their own empty data folder.
#define FERROWICK_UI_TEST_MAIN(TestClass)                                                                              \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QStandardPaths::setTestModeEnabled(true);                                                                      \
        QTemporaryDir data_dir;                                                                                        \
        if (!data_dir.isValid())                                                                                       \
            return 2;                                                                                                  \
        qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data_dir.path() + QStringLiteral("/data")));                   \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

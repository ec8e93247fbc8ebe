// SPDX-License-Identifier: MIT
#pragma once

#include "support/test_main.h"

#include <QApplication>

// Widget tests: a QApplication (offscreen) and their own empty data folder.
#define FERROWICK_UI_TEST_MAIN(TestClass) FERROWICK_TEST_MAIN_WITH(TestClass, QApplication)

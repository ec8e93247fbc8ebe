// SPDX-License-Identifier: MIT
// Errors of slots stop at the slot: they reach the reporter with where they escaped, never Qt;
// their types read as written in the source.
#include "ui/guard.h"

#include "core/base/fileio.h"
#include "core/build/builder.h"
#include "ui/ui_test_main.h"

#include <QPushButton>
#include <QStringList>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

QStringList g_reports;

void _record(const QString& where)
{
    g_reports << where + u" | "_s + ui::unexpected_error_text();
}

} // namespace

class TestGuard : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        g_reports.clear();
        ui::set_error_reporter(&_record);
    }
    void cleanup() { ui::set_error_reporter(nullptr); }

    void slot_errors_reach_the_reporter()
    {
        QPushButton button;
        int after = 0;
        QObject::connect(&button, &QPushButton::clicked, &button,
            ui::guarded("Sinov tugmasi", [](bool) { throw core::FileError("Faylni yozib bo'lmadi: /x"); }));
        QObject::connect(&button, &QPushButton::clicked, &button, ui::guarded("Keyingi", [&after] { ++after; }));
        button.click();
        button.click();
        QCOMPARE(g_reports, QStringList(2, u"Sinov tugmasi | Kutilmagan xato: Faylni yozib bo'lmadi: /x"_s));
        // The slots after the one that threw still ran.
        QCOMPARE(after, 2);
    }

    void errors_that_are_no_std_exception()
    {
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, &button, ui::guarded("Butun son", [] { throw 42; }));
        button.click();
        QCOMPARE(g_reports, QStringList { u"Butun son | Kutilmagan xato: int"_s });
    }

    void type_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addRow("the program's own") << ui::type_name(typeid(core::BuildError)) << u"BuildError"_s;
        QTest::addRow("the standard library's") << ui::type_name(typeid(std::runtime_error)) << u"std::runtime_error"_s;
    }
    void type_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(name, expected);
    }
};

FERROWICK_UI_TEST_MAIN(TestGuard)
#include "test_guard.moc"

// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "core/base/paths.h"
#include "core/store/history.h"
#include "prompt_recorder.h"
#include "support/fixtures.h"
#include "ui/theme.h"
#include "ui/ui_test_main.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace ferrowick;
using namespace Qt::StringLiterals;

namespace {

// What seals the secrets where no store is given: the platform's own way.
#ifdef Q_OS_WIN
const QString PLATFORM_SEALING = u"Windows DPAPI bilan"_s;
#else
const QString PLATFORM_SEALING = u"tizimning kalitlar omboridagi (Secret Service) kalit bilan (AES-256-GCM)"_s;
#endif

QStringList _headers(const QTableWidget& table)
{
    QStringList headers;
    for (int column = 0; column < table.columnCount(); ++column)
        headers << table.horizontalHeaderItem(column)->text();
    return headers;
}

// The journal's entry i: a minute after entry i - 1, every third one failed, odd ones with a code.
core::Entry _entry(int i)
{
    core::Entry entry;
    entry.ts = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i * 60).toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    entry.app_key = u"apps/a%1"_s.arg(i);
    entry.app_name = u"app %1"_s.arg(i);
    entry.package = u"uz.example.a"_s;
    entry.version = u"1.2.%1"_s.arg(i);
    entry.version_code = i % 2 ? i : 0;
    entry.action = i % 2 ? u"upload"_s : u"build"_s;
    entry.fmt = u"aab"_s;
    entry.track = i % 2 ? u"internal"_s : QString();
    entry.ok = i % 3 != 0;
    entry.message = u"xabar %1"_s.arg(i);
    return entry;
}

} // namespace

class TestDialogsInfo : public QObject {
    Q_OBJECT
private slots:
    void init();

    void history_rows();
    void history_empty();
    void history_opens_its_folder();

    void error_parts_data();
    void error_parts();
    void error_copy_and_open_log();

    void tracks_cells();
    void tracks_empty();
    void tracks_next_code();

    void about_box();
};

void TestDialogsInfo::init()
{
    QFile::remove(core::history_file());
}

void TestDialogsInfo::history_rows()
{
    for (int i = 0; i < 400; ++i) {
        core::Entry entry = _entry(i);
        if (i == 399)
            entry.message = u"birinchi\nikkinchi\n"_s;
        if (i == 398)
            entry.message = QString(200, u'x');
        if (i == 397)
            entry.message = QString(159, u'a') + u"\U0001F600 ortig'i"_s;
        core::history::add(entry);
        if (i == 350) {
            QFile journal(core::history_file());
            QVERIFY(journal.open(QIODevice::Append));
            journal.write("{\"app_name\": \"buzuq\n");
        }
    }

    ui::HistoryDialog dialog;
    QCOMPARE(dialog.windowTitle(), u"Relizlar tarixi"_s);
    auto* table = dialog.findChild<QTableWidget*>(u"table"_s);
    QVERIFY(table);
    QCOMPARE(_headers(*table),
        (QStringList {
            u"Sana"_s, u"Ilova"_s, u"Versiya"_s, u"Amal"_s, u"Format"_s, u"Track"_s, u"Natija"_s, u"Izoh"_s }));
    QVERIFY(!table->verticalHeader()->isVisible());
    QVERIFY(!dialog.findChild<QLabel*>(u"empty_label"_s));

    // The newest 300, newest first; the broken line counts for nothing.
    QCOMPARE(table->rowCount(), 300);
    for (int row = 0; row < table->rowCount(); ++row)
        QCOMPARE(table->item(row, 1)->text(), u"app %1"_s.arg(399 - row));

    auto cells = [&](int row) {
        QStringList texts;
        for (int column = 0; column < table->columnCount(); ++column)
            texts << table->item(row, column)->text();
        return texts;
    };
    QCOMPARE(cells(0),
        (QStringList { u"2026-01-01 06:39"_s, u"app 399"_s, u"1.2.399+399"_s, u"upload"_s, u"aab"_s, u"internal"_s,
            u"XATO"_s, u"birinchi ikkinchi "_s }));
    QCOMPARE(cells(1),
        (QStringList { u"2026-01-01 06:38"_s, u"app 398"_s, u"1.2.398"_s, u"build"_s, u"aab"_s, QString(), u"OK"_s,
            QString(160, u'x') }));
    QCOMPARE(table->item(2, 7)->text(), QString(159, u'a') + u"\U0001F600"_s);

    QCOMPARE(table->item(0, 6)->foreground().color(), QColor(ui::T->err));
    QCOMPARE(table->item(1, 6)->foreground().color(), QColor(ui::T->ok));
}

void TestDialogsInfo::history_empty()
{
    ui::HistoryDialog dialog;
    auto* table = dialog.findChild<QTableWidget*>(u"table"_s);
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 8);
    auto* empty = dialog.findChild<QLabel*>(u"empty_label"_s);
    QVERIFY(empty);
    QCOMPARE(empty->text(), u"Hali yozuv yo'q."_s);
    QVERIFY(empty->styleSheet().contains(ui::T->muted));
}

void TestDialogsInfo::history_opens_its_folder()
{
    test::PromptRecorder prompts;
    ui::HistoryDialog dialog;
    dialog.show();
    auto* open = dialog.findChild<QPushButton*>(u"btn_open_folder"_s);
    QVERIFY(open);
    QCOMPARE(open->text(), u"Jurnal papkasini ochish"_s);
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(prompts.opened, QList<QUrl> { QUrl::fromLocalFile(core::app_data_dir()) });
    QVERIFY(dialog.isVisible());

    QTest::mouseClick(dialog.findChild<QPushButton*>(u"btn_close"_s), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

void TestDialogsInfo::error_parts_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("log"); // "none", "existing", "gone" or "folder"
    QTest::addColumn<bool>("log_button");

    QTest::addRow("hint and an existing log") << "Gradle log'ining mazmunli qismi:"
                                              << "existing" << true;
    QTest::addRow("no hint, no log") << ""
                                     << "none" << false;
    QTest::addRow("log file gone") << "Hech narsa nashr qilinmadi (edit bekor qilindi)."
                                   << "gone" << false;
    QTest::addRow("log path is a folder") << ""
                                          << "folder" << false;
}

void TestDialogsInfo::error_parts()
{
    QFETCH(QString, hint);
    QFETCH(QString, log);
    QFETCH(bool, log_button);

    QTemporaryDir dir;
    std::optional<QString> log_path;
    if (log == u"existing"_s) {
        log_path = dir.filePath(u"build-shop.log"_s);
        QVERIFY(test::write_file(*log_path, "[BUILD] ...\n"));
    } else if (log == u"gone"_s) {
        log_path = dir.filePath(u"build-gone.log"_s);
    } else if (log == u"folder"_s) {
        log_path = dir.path();
    }

    ui::ErrorDialog dialog(u"Build muvaffaqiyatsiz"_s, u"xato"_s, hint, log_path);
    QCOMPARE(dialog.windowTitle(), u"Build muvaffaqiyatsiz"_s);
    auto* heading = dialog.findChild<QLabel*>(u"heading"_s);
    QVERIFY(heading);
    QCOMPARE(heading->text(), u"Build muvaffaqiyatsiz"_s);
    QVERIFY(heading->styleSheet().contains(ui::T->err));

    auto* hint_label = dialog.findChild<QLabel*>(u"hint_label"_s);
    QCOMPARE(hint_label != nullptr, !hint.isEmpty());
    if (hint_label) {
        QCOMPARE(hint_label->text(), hint);
        QVERIFY(hint_label->styleSheet().contains(ui::T->warn));
    }
    QCOMPARE(dialog.findChild<QPushButton*>(u"btn_open_log"_s) != nullptr, log_button);
    QVERIFY(dialog.findChild<QPushButton*>(u"btn_copy"_s));
    QVERIFY(dialog.findChild<QPushButton*>(u"btn_close"_s)->property("accent").toBool());
}

void TestDialogsInfo::error_copy_and_open_log()
{
    QTemporaryDir dir;
    const QString log_path = dir.filePath(u"build-shop.log"_s);
    QVERIFY(test::write_file(log_path, "[BUILD] ...\n"));
    const QString summary = u"<b>FAILURE</b>: Build failed\n  > Task :app:bundleRelease  \n\n"_s;

    test::PromptRecorder prompts;
    ui::ErrorDialog dialog(u"Build muvaffaqiyatsiz"_s, summary, u"Gradle log'ining mazmunli qismi:"_s, log_path);
    dialog.show();
    auto* text = dialog.findChild<QPlainTextEdit*>(u"summary"_s);
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->toPlainText(), summary);

    QGuiApplication::clipboard()->setText(u"eski"_s);
    auto* copy = dialog.findChild<QPushButton*>(u"btn_copy"_s);
    QCOMPARE(copy->text(), u"Nusxalash"_s);
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), summary);

    auto* open = dialog.findChild<QPushButton*>(u"btn_open_log"_s);
    QCOMPARE(open->text(), u"To'liq logni ochish"_s);
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(prompts.opened, QList<QUrl> { QUrl::fromLocalFile(log_path) });
}

void TestDialogsInfo::tracks_cells()
{
    const auto release = [](QList<qint64> codes, const QString& status, std::optional<double> fraction) {
        core::ReleaseInfo out;
        out.version_codes = std::move(codes);
        out.status = status;
        out.user_fraction = fraction;
        return out;
    };
    // A completed 40 beside a staged 46 at 10 %: a row each, never one merged status.
    const std::vector<core::TrackReleases> tracks = {
        { u"production"_s, { release({ 40 }, u"completed"_s, std::nullopt), release({ 46 }, u"inProgress"_s, 0.1) } },
        { u"alpha"_s, {} },
        { u"<b>beta</b>"_s, { release({ 12 }, u"halted"_s, 0.2) } },
    };
    ui::TracksDialog dialog(u"uz.example.shop"_s, tracks);
    QCOMPARE(dialog.windowTitle(), u"Play holati — uz.example.shop"_s);
    auto* table = dialog.findChild<QTableWidget*>(u"table"_s);
    QVERIFY(table);
    QCOMPARE(_headers(*table), (QStringList { u"Track"_s, u"versionCode'lar"_s, u"Status"_s, u"Tarqatish"_s }));
    const QList<QStringList> expected = {
        { u"production"_s, u"40"_s, u"completed"_s, u"100%"_s },
        { u"production"_s, u"46"_s, u"inProgress"_s, u"10%"_s },
        { u"alpha"_s, u"—"_s, u"—"_s, u"—"_s },
        { u"<b>beta</b>"_s, u"12"_s, u"halted"_s, u"20%"_s },
    };
    QCOMPARE(table->rowCount(), expected.size());
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < 4; ++column)
            QCOMPARE(table->item(row, column)->text(), expected[row][column]);

    QVERIFY(!dialog.findChild<QPushButton*>(u"btn_next_code"_s));
    QVERIFY(!dialog.findChild<QLabel*>(u"highest_label"_s));
    QVERIFY(!dialog.chosen_code());
}

void TestDialogsInfo::tracks_empty()
{
    ui::TracksDialog dialog(u"uz.example.shop"_s, {});
    dialog.show();
    auto* table = dialog.findChild<QTableWidget*>(u"table"_s);
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 0);
    bool read_only_label = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        read_only_label |= label->text() == u"READ-ONLY tekshiruv — hech narsa o'zgartirilmadi."_s
            && label->styleSheet().contains(ui::T->ok);
    QVERIFY(read_only_label);
    auto* close = dialog.findChild<QPushButton*>(u"btn_close"_s);
    QVERIFY(close);
    QCOMPARE(close->text(), u"Yopish"_s);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestDialogsInfo::tracks_next_code()
{
    const auto completed = [](QList<qint64> codes) {
        core::ReleaseInfo out;
        out.version_codes = std::move(codes);
        out.status = u"completed"_s;
        return out;
    };
    const std::vector<core::TrackReleases> tracks = {
        { u"internal"_s, { completed({ 9, 12 }) } },
        { u"production"_s, { completed({ 7 }) } },
        { u"beta"_s, {} },
    };
    {
        ui::TracksDialog dialog(u"uz.example.shop"_s, tracks, 13);
        dialog.show();
        auto* highest = dialog.findChild<QLabel*>(u"highest_label"_s);
        QVERIFY(highest);
        QVERIFY2(highest->text().endsWith(u": 12"_s), qPrintable(highest->text()));
        auto* use = dialog.findChild<QPushButton*>(u"btn_next_code"_s);
        QVERIFY(use);
        QCOMPARE(use->text(), u"versionCode := 13"_s);
        QTest::mouseClick(use, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.chosen_code(), std::optional<qint64>(13));
    }
    {
        ui::TracksDialog dialog(u"uz.example.shop"_s, tracks, 13);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"btn_close"_s), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.chosen_code());
    }
}

void TestDialogsInfo::about_box()
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("FERROWICK_DATA_DIR");
#ifdef Q_OS_WIN
    // < and > cannot stand in a Windows file name; & and ' can.
    const QString odd_name = u"a'b&c"_s;
    const QString escaped_name = u"a'b&amp;c"_s;
#else
    const QString odd_name = u"a<b>&c"_s;
    const QString escaped_name = u"a&lt;b&gt;&amp;c"_s;
#endif
    const QString data_dir = dir.filePath(odd_name);
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data_dir));

    test::PromptRecorder prompts;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box) {
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
        }
        return int(QMessageBox::Ok);
    });
    ui::show_about(nullptr);
    qputenv("FERROWICK_DATA_DIR", saved);

    QCOMPARE(title, u"Ferrowick haqida"_s);
    QCOMPARE(format, Qt::RichText);
    const QString shown_dir = QDir::toNativeSeparators(QDir::cleanPath(data_dir)).toHtmlEscaped();
    QCOMPARE(text,
        u"<b>Ferrowick</b> v1.0.1<br><br>Flutter/Expo ilovalarini qurib Google Play'ga yuklovchi desktop vosita."
        u"<br><br>Ma'lumotlar: <code>"_s
            + shown_dir + u"</code><br>Sirlar "_s + PLATFORM_SEALING + u" shifrlangan."_s);
    QVERIFY(shown_dir.contains(escaped_name));
}

FERROWICK_UI_TEST_MAIN(TestDialogsInfo)
#include "test_dialogs_info.moc"

// SPDX-License-Identifier: MIT
// Walks the real window through the states a user meets and saves a picture of each, in both
// themes, so that a person can look at them: scripts/screenshots.sh runs it under Xvfb.
// Everything is real but the toolchain (a shell script) and Play (the tests' stand-in).
#include "core/base/paths.h"
#include "core/base/runtime.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/dialogs.h"
#include "ui/dialogs_listing.h"
#include "ui/main_window.h"
#include "ui/main_window_queue.h"
#include "ui/prompt.h"
#include "ui/queue_dialogs.h"
#include "ui/release_panel.h"
#include "ui/theme.h"
#include "ui/translations.h"
#include "ui/whatsnew_editor.h"
#include "ui/workers.h"

#include "support/fake_play_server.h"
#include "support/fake_toolchain.h"
#include "support/fixtures.h"
#include "support/listing_images.h"
#include "support/plain_cipher.h"
#include "support/release_fixture.h"
#include "support/signed_archive.h"
#include "support/tool_script.h"
#include "ui_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

QString g_out;
QString g_theme;
QStringList g_saved;

void settle(int ms = 150)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(QWidget* widget, const QString& name)
{
    settle();
    const QString file = u"%1/%2-%3.png"_s.arg(g_out, name, g_theme);
    if (widget->grab().save(file))
        g_saved << file;
    else
        std::fprintf(stderr, "could not save %s\n", qPrintable(file));
}

bool wait_for(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A modal dialog is shown, pictured and closed instead of waiting for a person.
void shoot_dialog(QDialog& dialog, const QString& name, QSize size = {})
{
    if (size.isValid())
        dialog.resize(size);
    dialog.show();
    shoot(&dialog, name);
    dialog.hide();
}

QString text_of_length(const QString& line, int length)
{
    QString out;
    while (out.size() < length)
        out += line;
    return out.left(length);
}

bool write_bundle(const QString& path, qint64 padding)
{
    const test::SignatureBlock block = test::make_signature_block({ { "C", u"UZ"_s }, { "CN", u"Kassa Upload"_s } });
    return test::write_zip(path,
        { { u"base/manifest/AndroidManifest.xml"_s, "manifest" },
            { u"base/assets/big.bin"_s, QByteArray(padding, 'x'), false }, { u"META-INF/UPLOAD.RSA"_s, block.pkcs7 } });
}

struct Tour {
    test::ReleaseFixture fixture;
    core::Settings settings;
    core::SecretStore* store = nullptr;
    test::FakePlayServer* server = nullptr;

    QString path(const QString& relative) const { return fixture.path(relative); }

    bool prepare()
    {
        const QString ws = path(u"Projects"_s);
        if (!test::make_workspace(ws))
            return false;
        // A dozen projects in all, some in git.
        const QStringList more = { u"kassa"_s, u"yetkazish_pro"_s, u"maktab_jurnali"_s, u"taksi_haydovchi"_s,
            u"bozor_narxlari"_s, u"kutubxona"_s, u"ob_havo"_s, u"sport_klub"_s };
        int i = 0;
        for (const QString& name : more) {
            const QString dir = ws + u"/"_s + name;
            test::write_file(dir + u"/pubspec.yaml"_s,
                "name: " + name.toUtf8() + "\nversion: 1." + QByteArray::number(i) + ".0+" + QByteArray::number(10 + i)
                    + "\n");
            test::write_file(dir + u"/android/app/build.gradle"_s,
                "android {\n  defaultConfig {\n    applicationId \"uz.ferrowick." + name.toUtf8().replace('_', '.')
                    + "\"\n    targetSdkVersion " + QByteArray(i % 3 == 0 ? "34" : "36") + "\n  }\n}\n");
            if (i % 2 == 0)
                test::write_file(dir + u"/android/app/upload.jks"_s, "keystore");
            if (i < 4) {
                test::run_git(dir, { u"init"_s, u"-q"_s, u"-b"_s, u"main"_s });
                test::run_git(dir, { u"add"_s, u"."_s });
                test::run_git(dir, { u"commit"_s, u"-q"_s, u"-m"_s, u"start"_s });
                if (i % 2 == 1)
                    test::write_file(dir + u"/lib/new.dart"_s, "// new\n");
            }
            ++i;
        }
        test::write_file(ws + u"/apps/alpha/distribution/whatsnew/whatsnew-uz"_s,
            "• Yangi: qidiruv filtri\n• Tuzatildi: hisobot eksporti\n");
        test::write_file(ws + u"/apps/alpha/distribution/whatsnew/whatsnew-ru-RU"_s, "• Новое: фильтр поиска\n");

        if (!fixture.start())
            return false;
        server = &fixture.server();
        store = &fixture.store();
        server->set_tracks({ { "tracks",
            { { { "track", "internal" },
                  { "releases", { { { "versionCodes", { "6", "7" } }, { "status", "completed" } } } } },
                { { "track", "production" },
                    { "releases", { { { "versionCodes", { "5" } }, { "status", "completed" } } } } } } } });

        for (const QString& app : { u"apps/alpha"_s, u"kassa"_s, u"maktab_jurnali"_s })
            store->set_keystore_creds(app, u"Tour-Store-Pass"_s, u"Tour-Key-Pass"_s, u"upload"_s,
                ws + u"/"_s + app + u"/android/app/upload.jks"_s);
        QDir().mkpath(path(u"staged"_s));
        if (!write_bundle(path(u"staged/release.aab"_s), 20 * 1024 * 1024))
            return false;
        test::write_file(path(u"mode"_s), "ok");
        test::ToolScript tool;
        for (int i = 0; i < 40; ++i)
            tool.say("> Task :app:compileRelease step " + QByteArray::number(i)).pause(50);
        const test::ToolScript fail = test::ToolScript().out(test::gradle_failure_output()).exit(1);
        tool.when_content(path(u"mode"_s), "fail", fail)
            .when_folder_named_in(path(u"fail_in"_s), fail)
            .copy(path(u"staged/release.aab"_s), u"build/app/outputs/bundle/release/app-release.aab"_s)
            .say("BUILD SUCCESSFUL in 3s");
        test::write_tool(path(u"sdk/flutter/bin/flutter"_s), tool);

        settings.workspace_dir = ws;
        settings.flutter_bin = path(u"sdk/flutter"_s);
        settings.developer_id = u"5550001"_s;
        settings.setup_done = true;

        for (int n = 0; n < 12; ++n) {
            core::Entry entry;
            entry.app_key = u"apps/alpha"_s;
            entry.app_name = u"Alpha"_s;
            entry.version = u"1.2.%1"_s.arg(n);
            entry.version_code = n;
            entry.action = n % 3 == 0 ? u"build"_s : (n % 3 == 1 ? u"dry-run"_s : u"upload"_s);
            entry.fmt = u"aab"_s;
            entry.track = n % 3 == 0 ? QString() : u"internal"_s;
            entry.ok = n % 4 != 3;
            entry.message = entry.ok ? u"DRY-RUN muvaffaqiyatli"_s : u"Play rad etdi: versionCode allaqachon bor"_s;
            core::history::add(entry);
        }
        return true;
    }
};

void select_key(ui::MainWindow& w, const QString& key)
{
    for (int r = 0; r < int(w.apps().size()); ++r)
        if (w.apps()[size_t(r)].key == key)
            w.table()->selectRow(r);
}

void run_theme(Tour& tour, const QString& mode)
{
    g_theme = mode;
    tour.settings.theme = mode;
    ui::apply_theme(qobject_cast<QApplication*>(QApplication::instance()), mode);

    // Modal dialogs and boxes are pictured by title and answered: questions Yes, the
    // confirmation accepted, everything else closed.
    int box_count = 0;
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        QString name = QString::fromLatin1(dialog.metaObject()->className()).section(u"::"_s, -1).toLower();
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            name = u"box-%1"_s.arg(++box_count);
            shoot_dialog(dialog, name);
            return int(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
        }
        shoot_dialog(dialog, name + u"-flow"_s);
        return name == u"confirmuploaddialog"_s ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });

    ui::MainWindow w(tour.settings, *tour.store);
    w.resize(1440, 900);
    w.show();
    w.start_scan();
    wait_for([&] { return w.scan_worker().isNull(); }, 30000);
    shoot(&w, u"01-main-scanned"_s);

    select_key(w, u"apps/alpha"_s);
    shoot(&w, u"02-panel-flutter"_s);
    select_key(w, u"apps/gamma"_s);
    shoot(&w, u"03-panel-expo-warnings"_s);

    select_key(w, u"apps/alpha"_s);
    auto* tabs = w.panel()->whatsnew->tabs;
    if (w.panel()->whatsnew->lang_tabs.size() != 3 || !tabs)
        return;
    w.panel()->whatsnew->lang_tabs.value(0)->edit->setPlainText(text_of_length(u"• Yangi: tezroq hisobot. "_s, 480));
    w.panel()->whatsnew->lang_tabs.value(1)->edit->setPlainText(text_of_length(u"• Новое: быстрые отчёты. "_s, 520));
    tabs->setCurrentIndex(0);
    shoot(&w, u"04-notes-near-limit"_s);
    // The smaller screen: the notes, the version and the build row without scrolling.
    w.resize(1366, 768);
    shoot(&w, u"04b-notes-1366x768"_s);
    w.resize(1440, 900);
    tabs->setCurrentIndex(1);
    shoot(&w, u"05-notes-over-limit"_s);
    tabs->setCurrentIndex(2);
    shoot(&w, u"06-notes-english"_s);
    w.panel()->whatsnew->reload();

    // A build that runs, then one that fails.
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            return int(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
        const QString name = QString::fromLatin1(dialog.metaObject()->className()).section(u"::"_s, -1).toLower();
        shoot_dialog(dialog, u"07-"_s + name + u"-build"_s, QSize(900, 560));
        return int(QDialog::Rejected);
    });
    test::write_file(tour.path(u"mode"_s), "fail");
    w.panel()->btn_build->click();
    settle(900);
    shoot(&w, u"07-build-running"_s);
    wait_for([&] { return w.build_worker().isNull(); }, 30000);
    shoot(&w, u"08-build-failed"_s);

    // A dry run of an existing bundle, pictured while it uploads and when it ends.
    tour.server->set_fault(test::FakePlayServer::Step::UploadChunk, test::FakePlayServer::delay(700));
    ui::prompt::set_file_handler(
        [&](const QString&, const QString&, const QString&) { return tour.path(u"staged/release.aab"_s); });
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        const QString name = QString::fromLatin1(dialog.metaObject()->className()).section(u"::"_s, -1).toLower();
        if (qobject_cast<QMessageBox*>(&dialog)) {
            shoot_dialog(dialog, u"11-result-box"_s);
            return int(QMessageBox::Ok);
        }
        shoot_dialog(dialog, u"09-"_s + name, QSize(760, 720));
        return int(QDialog::Accepted);
    });
    w.panel()->cb_dry->setChecked(true);
    w.panel()->btn_upload_existing->click();
    wait_for([&] { return w.publish_worker().isNull() || w.progress()->value() >= 30; }, 30000);
    shoot(&w, u"10-upload-progress"_s);
    wait_for([&] { return w.publish_worker().isNull(); }, 60000);
    shoot(&w, u"12-after-dry-run"_s);
    tour.server->set_fault(test::FakePlayServer::Step::UploadChunk, test::FakePlayServer::delay(0));

    // The access check and its tracks dialog, release by release, and a rollout raised from it
    // up to its confirmation.
    tour.server->set_tracks({ { "tracks",
        { { { "track", "internal" },
              { "releases", { { { "name", "1.4.0" }, { "versionCodes", { "8" } }, { "status", "completed" } } } } },
            { { "track", "beta" },
                { "releases",
                    { { { "versionCodes", { "6" } }, { "status", "completed" } },
                        { { "versionCodes", { "7" } }, { "status", "halted" }, { "userFraction", 0.2 } } } } },
            { { "track", "production" },
                { "releases",
                    { { { "name", "1.2.0" }, { "versionCodes", { "5" } }, { "status", "completed" } },
                        { { "name", "1.3.0" }, { "versionCodes", { "6" } }, { "status", "inProgress" },
                            { "userFraction", 0.1 } } } } } } } });
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        if (auto* tracks = qobject_cast<ui::TracksDialog*>(&dialog)) {
            auto* table = tracks->findChild<QTableWidget*>(u"releases_table"_s);
            shoot_dialog(dialog, u"13-tracks"_s, QSize(900, 640));
            if (table && table->rowCount() > 4) {
                // The halted release: only resuming is open, and the dialog says why.
                table->selectRow(2);
                shoot_dialog(dialog, u"13c-tracks-halted"_s, QSize(900, 640));
                table->selectRow(4);
                shoot_dialog(dialog, u"13b-tracks-selected"_s, QSize(900, 640));
                if (auto* raise = tracks->findChild<QPushButton*>(u"btn_rollout"_s)) {
                    raise->click();
                    return int(QDialog::Accepted);
                }
            }
            return int(QDialog::Rejected);
        }
        if (auto* confirm = qobject_cast<ui::ConfirmReleaseDialog*>(&dialog)) {
            confirm->ack->setChecked(true);
            shoot_dialog(dialog, u"14-confirm-rollout"_s);
        }
        return int(QDialog::Rejected);
    });
    w.panel()->btn_verify->click();
    wait_for([&] { return w.verify_worker().isNull(); }, 30000);
    ui::prompt::set_dialog_handler({});
    ui::prompt::set_file_handler({});

    // A queue: first every row shown, most of them with problems; then three that are ready,
    // one of which fails its build.
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        if (auto* queue = qobject_cast<ui::QueueDialog*>(&dialog))
            wait_for([&] { return !queue->checking(); }, 30000);
        shoot_dialog(dialog, u"30-queue-dialog-problems"_s, QSize(1240, 620));
        return int(QDialog::Rejected);
    });
    w.queue_run()->select_all_shown();
    w.queue_run()->act_queue->trigger();
    test::write_file(tour.path(u"mode"_s), "ok");
    test::write_file(tour.path(u"fail_in"_s), "kassa");
    w.table()->clearSelection();
    for (int r = 0; r < int(w.apps().size()); ++r) {
        const QString& key = w.apps()[size_t(r)].key;
        if (key == u"apps/alpha"_s || key == u"kassa"_s || key == u"maktab_jurnali"_s)
            w.table()->selectionModel()->select(
                w.table()->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    shoot(&w, u"29-table-multi-selection"_s);
    ui::prompt::set_dialog_handler([&](QDialog& dialog) {
        const QString name = QString::fromLatin1(dialog.metaObject()->className()).section(u"::"_s, -1).toLower();
        if (auto* queue = qobject_cast<ui::QueueDialog*>(&dialog)) {
            wait_for([&] { return !queue->checking(); }, 30000);
            queue->stop_check->setChecked(false);
            shoot_dialog(dialog, u"31-queue-dialog-ready"_s, QSize(1240, 520));
            return int(QDialog::Accepted);
        }
        if (auto* confirm = qobject_cast<ui::QueueConfirmDialog*>(&dialog)) {
            shoot_dialog(dialog, u"32-queue-confirm"_s);
            confirm->ack->setChecked(true);
            return int(QDialog::Accepted);
        }
        shoot_dialog(dialog, u"34-queue-summary"_s, QSize(900, 400));
        return int(QDialog::Rejected);
    });
    w.queue_run()->act_queue->trigger();
    wait_for([&] { return w.progress()->format().startsWith(u"2 / 3 · build"_s) || !w.queue_run()->running(); }, 60000);
    settle(600);
    shoot(&w, u"33-queue-running"_s);
    wait_for([&] { return !w.queue_run()->running() && w.scan_worker().isNull(); }, 60000);
    ui::prompt::set_dialog_handler({});
    {
        core::ReleaseQueue cut = w.queue_run()->queue();
        if (cut.rows.size() == 3) {
            cut.rows[1].state = core::RowState::Building;
            cut.rows[2].state = core::RowState::Waiting;
            cut.rows[2].duration_s = 0;
        }
        ui::QueueSummaryDialog dialog(cut, true, &w);
        shoot_dialog(dialog, u"35-queue-resume"_s, QSize(900, 400));
        // Killed during the last row's upload: every row has its end, one of them unknown.
        if (cut.rows.size() == 3) {
            cut.rows[1].state = core::RowState::Published;
            cut.rows[2].state = core::RowState::Unknown;
            cut.rows[2].console_url = core::console_url(cut.rows[2].package, cut.rows[2].track, u"5550001"_s);
        }
        ui::QueueSummaryDialog closed(cut, true, &w);
        shoot_dialog(closed, u"35b-queue-resume-closed"_s, QSize(900, 400));
    }
    {
        // A real queue to production, staged: the confirmation names the share.
        core::ReleaseQueue staged = w.queue_run()->queue();
        staged.dry_run = false;
        for (core::QueueRow& row : staged.rows) {
            row.state = core::RowState::Waiting;
            row.track = u"production"_s;
            row.rollout = 10;
        }
        ui::QueueConfirmDialog dialog(core::queue_plan(staged, tour.settings), &w);
        shoot_dialog(dialog, u"32b-queue-confirm-staged-real"_s);
    }
    select_key(w, u"apps/alpha"_s);

    // The dialogs on their own.
    const core::AppInfo app = *w.current();
    {
        ui::KeystoreDialog dialog(app, *tour.store, &w);
        shoot_dialog(dialog, u"20-keystore"_s);
    }
    const core::LocaleTexts notes = w.panel()->whatsnew->texts();
    {
        ui::ConfirmUploadDialog dialog(
            app, tour.path(u"staged/release.aab"_s), u"internal"_s, notes, tour.settings, true, &w);
        shoot_dialog(dialog, u"21-confirm-dry-run"_s);
    }
    {
        ui::ConfirmUploadDialog dialog(
            app, tour.path(u"staged/release.aab"_s), u"production"_s, notes, tour.settings, false, &w);
        shoot_dialog(dialog, u"22-confirm-production"_s);
    }
    for (const bool dry_run : { true, false }) {
        core::UploadRequest staged(app);
        staged.aab_path = tour.path(u"staged/release.aab"_s);
        staged.track = u"production"_s;
        staged.notes = notes;
        staged.dry_run = dry_run;
        staged.user_fraction = 0.1;
        ui::ConfirmUploadDialog dialog(core::upload_plan(staged, tour.settings), &w);
        shoot_dialog(dialog, dry_run ? u"22b-confirm-staged-dry-run"_s : u"22e-confirm-staged-real"_s);
    }
    {
        const auto tracks = core::track_releases(tour.server->tracks());
        core::ReleaseInfo tested;
        for (const auto& track : tracks)
            if (track.track == u"internal"_s && !track.releases.empty())
                tested = track.releases.front();
        ui::ConfirmReleaseDialog dialog(
            app.application_id, tracks, { u"internal"_s, tested, core::ReleaseAction::Promote }, false, &w);
        dialog.rollout.combo->setCurrentIndex(dialog.rollout.combo->findData(20));
        shoot_dialog(dialog, u"22c-confirm-promote"_s);
        if (dialog.cb_target)
            dialog.cb_target->setCurrentIndex(dialog.cb_target->findData(u"production"_s));
        shoot_dialog(dialog, u"22d-confirm-promote-refused"_s);
    }
    {
        QStringList lines;
        for (int n = 0; n < 60; ++n)
            lines << u"e: file:///Projects/apps/alpha/lib/src/hisobot_%1.dart:%2:7 Type 'Hisobot' not found."_s.arg(n)
                         .arg(n * 3);
        ui::ErrorDialog dialog(u"Build muvaffaqiyatsiz"_s, lines.join(u'\n'), u"Gradle log'ining mazmunli qismi:"_s,
            tour.path(u"mode"_s), &w);
        shoot_dialog(dialog, u"23-error-long"_s);
    }
    {
        ui::HistoryDialog dialog(&w);
        shoot_dialog(dialog, u"24-history"_s);
    }
    {
        ui::SetupWizard dialog(tour.settings, *tour.store);
        shoot_dialog(dialog, u"25-setup-wizard"_s);
    }
    {
        ui::SettingsDialog dialog(tour.settings, *tour.store, &w);
        shoot_dialog(dialog, u"26-settings"_s);
    }
    {
        // The store listing: Uzbek and English in fastlane, German in the Gradle layout; Play
        // holds an older Russian slot.
        const QString fl = app.root + u"/fastlane/metadata/android/"_s;
        test::write_file(fl + u"uz/title.txt"_s, "Alpha — hisob-kitob");
        test::write_file(fl + u"uz/short_description.txt"_s, "Kichik biznes uchun savdo, ombor va hisobotlar");
        test::write_file(fl + u"uz/full_description.txt"_s, text_of_length(u"Alpha savdoni yuritadi. "_s, 1200).toUtf8());
        test::write_file(fl + u"en-US/title.txt"_s, "Alpha — sales book");
        test::write_file(fl + u"en-US/short_description.txt"_s, "Sales, stock and reports for a small shop");
        // Uzbek images: Play holds none yet.
        test::write_image(fl + u"uz/images/featureGraphic.png"_s, { 1024, 500 });
        for (int i = 1; i <= 3; ++i)
            test::write_image(fl + u"uz/images/phoneScreenshots/%1.png"_s.arg(i), { 1080, 1920 }, "png", i);
        test::write_file(app.root + u"/android/app/src/main/play/listings/de-DE/title.txt"_s,
            "Alpha — Kassenbuch für kleine Läden und Märkte");
        tour.server->set_listings({ { { "language", "ru-RU" }, { "title", "Alpha" },
            { "shortDescription", "Kichik biznes uchun savdo, ombor va hisobotlar" } } });
        ui::ListingDialog dialog(app, tour.settings, *tour.store, &w);
        dialog.resize(980, 860);
        dialog.show();
        shoot(&dialog, u"27-listing-problem"_s);
        test::write_file(app.root + u"/android/app/src/main/play/listings/de-DE/title.txt"_s, "Alpha — Kassenbuch");
        dialog.reload();
        dialog.compare();
        wait_for([&] { return !dialog.busy(); }, 30000);
        shoot(&dialog, u"27b-listing-compared"_s);
        const core::ListingPlan plan = core::plan_listing(app, tour.settings);
        const core::ListingReading reading
            = core::read_listing_on_play(*core::stored_service_account(*tour.store), app.application_id, plan.targets);
        ui::ConfirmListingDialog confirm(app, plan, reading.changes, reading.play, false, tour.settings.changes_not_sent_for_review, &w);
        shoot_dialog(confirm, u"27c-confirm-listing"_s);
        dialog.hide();
    }
    w.close();
}

} // namespace

int main(int argc, char** argv)
{
    core::runtime::prepare();
    QApplication app(argc, argv);
    // As the program starts: Qt's own texts in Uzbek.
    ui::install_qt_translation();
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: screenshot_tour OUTPUT_FOLDER\n");
        return 2;
    }
    g_out = QDir(args.at(1)).absolutePath();
    QDir().mkpath(g_out);
    QTemporaryDir data;
    qputenv("FERROWICK_DATA_DIR", QFile::encodeName(data.path()));

    Tour tour;
    if (!tour.prepare()) {
        std::fprintf(stderr, "could not prepare the fixture workspace\n");
        return 1;
    }
    for (const QString& mode : { u"light"_s, u"dark"_s })
        run_theme(tour, mode);
    for (const QString& file : std::as_const(g_saved))
        std::printf("%s\n", qPrintable(file));
    return g_saved.isEmpty() ? 1 : 0;
}

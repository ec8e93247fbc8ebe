// SPDX-License-Identifier: MIT
// Releases after the upload in the window: the tracks dialog release by release with its
// actions, the confirmation of a change, and a halt and a staged upload through the buttons
// against the tests' Play stand-in.
#include "ui/dialogs.h"
#include "ui/dialogs_tracks.h"
#include "ui/main_window.h"

#include "core/base/paths.h"
#include "core/release/release.h"
#include "core/store/history.h"
#include "core/store/secrets.h"
#include "ui/release_panel.h"
#include "ui/workers.h"

#include "prompt_recorder.h"
#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "support/release_fixture.h"
#include "support/signed_archive.h"
#include "ui/ui_test_main.h"
#include "ui_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using nlohmann::ordered_json;
using test::FakePlayServer;

namespace {

const QString ALPHA = u"apps/alpha"_s;

core::ReleaseInfo release(qint64 code, const QString& status, std::optional<double> fraction = {})
{
    core::ReleaseInfo info;
    info.version_codes = { code };
    info.status = status;
    info.user_fraction = fraction;
    return info;
}

// beta: vc 7 serves everybody, vc 8 was halted at 20%; production: vc 5 serves, vc 6 rolls out.
std::vector<core::TrackReleases> tracks()
{
    return { { u"beta"_s, { release(7, u"completed"_s), release(8, u"halted"_s, 0.2) } },
        { u"production"_s, { release(5, u"completed"_s), release(6, u"inProgress"_s, 0.1) } } };
}

QStringList enabled_actions(QDialog& dialog)
{
    QStringList out;
    for (const core::ReleaseAction action : core::RELEASE_ACTIONS)
        if (auto* button = dialog.findChild<QPushButton*>(u"btn_"_s + core::action_name(action));
            button && button->isEnabled())
            out << core::action_name(action);
    return out;
}

QString release_tracks_text(const ordered_json& response, const QString& track)
{
    for (const core::TrackReleases& entry : core::track_releases(response))
        if (entry.track == track) {
            QStringList out;
            for (const core::ReleaseInfo& r : entry.releases)
                out << core::release_text(r);
            return out.join(u" | "_s);
        }
    return {};
}

} // namespace

class TestReleaseActions : public QObject {
    Q_OBJECT

private slots:
    void tracks_dialog_lists_each_release()
    {
        ui::TracksDialog dialog(u"uz.example.shop"_s, {});
        dialog.show_releases(tracks());
        auto* table = dialog.findChild<QTableWidget*>(u"releases_table"_s);
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 4);
        const auto row = [&](int r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells << table->item(r, c)->text();
            return cells.join(u" / "_s);
        };
        // one row a release, never merged
        QCOMPARE(row(0), u"beta / 7 / completed / 100% / —"_s);
        QCOMPARE(row(1), u"beta / 8 / halted / 20% / —"_s);
        QCOMPARE(row(3), u"production / 6 / inProgress / 10% / —"_s);

        // read-only until a release is picked; then only what Play allows on it
        QCOMPARE(enabled_actions(dialog), QStringList());
        auto* why = dialog.findChild<QLabel*>(u"why_label"_s);
        QVERIFY(why && why->isHidden());
        QCOMPARE(dialog.findChild<QPushButton*>(u"btn_halt"_s)->toolTip(), u"Avval jadvaldan relizni tanlang."_s);
        table->selectRow(1);
        QCOMPARE(enabled_actions(dialog), QStringList { u"resume"_s });
        // The halted release says why the other four are closed: in the dialog and at each button.
        QVERIFY(!why->isHidden());
        QCOMPARE(why->text(), core::release_state_note(tracks()[0].releases[1]));
        for (const char* name : { "btn_rollout", "btn_halt", "btn_complete", "btn_promote" })
            QVERIFY2(dialog.findChild<QPushButton*>(QString::fromLatin1(name))->toolTip().contains(u"halted"_s), name);
        QCOMPARE(dialog.findChild<QPushButton*>(u"btn_resume"_s)->toolTip(), QString());
        table->selectRow(0);
        QCOMPARE(enabled_actions(dialog), QStringList { u"promote"_s });
        table->selectRow(3);
        QCOMPARE(enabled_actions(dialog), (QStringList { u"rollout"_s, u"halt"_s, u"complete"_s, u"promote"_s }));

        table->selectRow(1);
        dialog.findChild<QPushButton*>(u"btn_resume"_s)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.chosen_release());
        QCOMPARE(dialog.chosen_release()->track, u"beta"_s);
        QCOMPARE(dialog.chosen_release()->release.version_codes, QList<qint64> { 8 });
        QCOMPARE(dialog.chosen_release()->action, core::ReleaseAction::Resume);
    }

    void confirmation_shows_before_and_after()
    {
        const auto all = tracks();
        ui::ConfirmReleaseDialog dialog(
            u"uz.example.shop"_s, all, { u"beta"_s, all[0].releases[1], core::ReleaseAction::Resume }, true);
        QCOMPARE(dialog.before_label->text(), u"[beta] vc 7 · completed · 100%\n[beta] vc 8 · halted · 20%"_s);
        QCOMPARE(dialog.rollout.fraction(), std::optional(0.2)); // resumed where it stopped
        dialog.rollout.combo->setCurrentIndex(dialog.rollout.combo->findData(50));
        QCOMPARE(dialog.after_label->text(), u"[beta] vc 7 · completed · 100%\n[beta] vc 8 · inProgress · 50%"_s);
        QVERIFY(!dialog.ok_btn->isEnabled());
        QVERIFY(dialog.ok_btn->toolTip().contains(u"«Yuqoridagilarni tekshirdim»"_s));
        dialog.ack->setChecked(true);
        QVERIFY(dialog.ok_btn->isEnabled());
        QCOMPARE(dialog.ok_btn->toolTip(), QString());
        QCOMPARE(dialog.ack->text(), u"Yuqoridagilarni tekshirdim"_s);
        const core::ReleaseChange change = dialog.change();
        QCOMPARE(change.status, u"inProgress"_s);
        QCOMPARE(change.user_fraction, std::optional(0.5));

        // A free value; then a promotion that Play would refuse cannot be confirmed.
        dialog.rollout.combo->setCurrentIndex(dialog.rollout.combo->findData(0));
        dialog.rollout.free->setValue(2.5);
        QCOMPARE(dialog.change().user_fraction, std::optional(0.025));

        ui::ConfirmReleaseDialog promote(
            u"uz.example.shop"_s, all, { u"beta"_s, all[0].releases[0], core::ReleaseAction::Promote }, false);
        promote.cb_target->setCurrentIndex(promote.cb_target->findData(u"production"_s));
        promote.rollout.combo->setCurrentIndex(promote.rollout.combo->findData(20));
        promote.ack->setChecked(true);
        // The same production warning as an upload to production, with the share.
        QVERIFY(!promote.production_label->isHidden());
        QCOMPARE(promote.production_label->text(), core::production_warning({ u"20%"_s }));
        QVERIFY(promote.production_label->text().contains(u"20%"_s));
        QVERIFY(!promote.ok_btn->isEnabled());
        QVERIFY(promote.problem_label->text().contains(u"faqat bitta bosqichli reliz"_s));
        QCOMPARE(promote.ok_btn->toolTip(), promote.problem_label->text());
        promote.rollout.combo->setCurrentIndex(0); // 100%: the completed release replaces both
        QVERIFY(promote.ok_btn->isEnabled());
        QCOMPARE(promote.after_label->text(), u"[production] vc 7 · completed · 100%"_s);
        QCOMPARE(promote.change().status, u"completed"_s);
        QCOMPARE(promote.change().user_fraction, std::nullopt);
        QCOMPARE(promote.production_label->text(), core::production_warning({}));
        // Another target, or a dry run, reaches nobody in production.
        promote.cb_target->setCurrentIndex(promote.cb_target->findData(u"alpha"_s));
        QVERIFY(promote.production_label->isHidden());
        ui::ConfirmReleaseDialog dry(
            u"uz.example.shop"_s, all, { u"beta"_s, all[0].releases[0], core::ReleaseAction::Promote }, true);
        dry.cb_target->setCurrentIndex(dry.cb_target->findData(u"production"_s));
        QVERIFY(dry.production_label->isHidden());
    }

    // A promotion may go to the app's other tracks on Play as well; a device's production track
    // warns as production does.
    void promotion_reaches_the_apps_other_tracks()
    {
        auto all = tracks();
        all.push_back({ u"qa"_s, { release(9, u"completed"_s) } });
        all.push_back({ u"wear:production"_s, {} });
        ui::ConfirmReleaseDialog promote(
            u"uz.example.shop"_s, all, { u"beta"_s, all[0].releases[0], core::ReleaseAction::Promote }, false);
        QStringList offered;
        for (int i = 0; i < promote.cb_target->count(); ++i)
            offered << promote.cb_target->itemData(i).toString();
        QCOMPARE(offered, (QStringList { u"internal"_s, u"alpha"_s, u"production"_s, u"qa"_s, u"wear:production"_s }));
        promote.cb_target->setCurrentIndex(promote.cb_target->findData(u"qa"_s));
        QCOMPARE(promote.change().to_track, u"qa"_s);
        QVERIFY(promote.production_label->isHidden());
        promote.cb_target->setCurrentIndex(promote.cb_target->findData(u"wear:production"_s));
        QVERIFY(!promote.production_label->isHidden());
    }

    void halt_and_staged_upload_through_the_window()
    {
        test::ReleaseFixture fixture;
        QVERIFY(fixture.start());
        QVERIFY(test::make_workspace(fixture.path(u"ws"_s)));
        FakePlayServer& server = fixture.server();
        server.set_tracks({ { "tracks",
            { { { "track", "production" },
                { "releases",
                    { { { "versionCodes", { "5" } }, { "status", "completed" } },
                        { { "versionCodes", { "6" } }, { "status", "inProgress" },
                            { "userFraction", 0.1 } } } } } } } });
        core::SecretStore& store = fixture.store();
        QVERIFY(test::write_signed_bundle(
            fixture.path(u"staged/release.aab"_s), { { "C", u"UZ"_s }, { "CN", u"Alpha Upload"_s } }));
        QFile::remove(core::history_file());

        core::Settings settings;
        settings.workspace_dir = fixture.path(u"ws"_s);
        test::PromptRecorder prompts;
        QStringList confirmations;
        prompts.on_dialog = [&](QDialog& dialog) {
            if (auto* shown = qobject_cast<ui::TracksDialog*>(&dialog)) {
                auto* table = shown->findChild<QTableWidget*>(u"releases_table"_s);
                table->selectRow(1);
                shown->findChild<QPushButton*>(u"btn_halt"_s)->click();
                return dialog.result();
            }
            if (auto* confirm = qobject_cast<ui::ConfirmReleaseDialog*>(&dialog)) {
                confirmations << confirm->before_label->text() + u" => "_s + confirm->after_label->text();
                confirm->ack->setChecked(true);
                return confirm->ok_btn->isEnabled() ? int(QDialog::Accepted) : int(QDialog::Rejected);
            }
            if (auto* upload = qobject_cast<ui::ConfirmUploadDialog*>(&dialog)) {
                const auto* warning = upload->findChild<QLabel*>(u"production_warning"_s);
                confirmations << upload->findChild<QLabel*>(u"rollout_value"_s)->text() + u" | "_s
                        + (warning ? warning->text() : QString());
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        };

        ui::MainWindow w(settings, store);
        w.start_scan();
        QTRY_VERIFY_WITH_TIMEOUT(w.scan_worker().isNull(), 30000);
        for (int r = 0; r < int(w.apps().size()); ++r)
            if (w.apps()[size_t(r)].key == ALPHA)
                w.table()->selectRow(r);
        QVERIFY(w.current() && w.current()->key == ALPHA);
        w.panel()->cb_dry->setChecked(false);

        w.panel()->btn_verify->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.verify_worker().isNull(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.release_worker().isNull() || !confirmations.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w.release_worker().isNull(), 30000);
        QTRY_VERIFY(w.panel()->btn_verify->isEnabled());
        QCOMPARE(confirmations.value(0),
            u"[production] vc 5 · completed · 100%\n[production] vc 6 · inProgress · 10% => "
            u"[production] vc 5 · completed · 100%\n[production] vc 6 · halted · 10%"_s);
        QCOMPARE(
            release_tracks_text(server.tracks(), u"production"_s), u"vc 5 · completed · 100% | vc 6 · halted · 10%"_s);
        QVERIFY(server.open_edits().isEmpty());
        QCOMPARE(server.committed().size(), 1);
        auto history = core::history::load();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history[0].action, u"halt"_s);
        QCOMPARE(history[0].track, u"production"_s);
        QVERIFY(history[0].ok);
        QVERIFY2(history[0].message.contains(u"[production] vc 6: inProgress 10% -> halted 10%"_s),
            qPrintable(history[0].message));
        QVERIFY(w.log_view()->toPlainText().contains(u"[PLAY] halt: [production] vc 6 -> halted"_s));

        // A new bundle at 10% beside the release that serves the others.
        w.panel()->cb_track->setCurrentIndex(w.panel()->cb_track->findData(u"production"_s));
        w.panel()->rollout.combo->setCurrentIndex(w.panel()->rollout.combo->findData(10));
        prompts.files = { fixture.path(u"staged/release.aab"_s) };
        w.panel()->btn_upload_existing->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.publish_worker().isNull(), 60000);
        // The staged share is named, never "everybody".
        QCOMPARE(confirmations.value(1),
            u"10% — bosqichli (inProgress); qolganlarda avvalgi reliz qoladi | DIQQAT: production — "
            u"foydalanuvchilarning 10% qismiga chiqadi, qolganlarda avvalgi reliz qoladi. Avval internal/alpha'da "
            u"sinab ko'rishni tavsiya qilamiz."_s);
        QCOMPARE(release_tracks_text(server.tracks(), u"production"_s),
            u"vc 5 · completed · 100% | vc 8 · inProgress · 10% · 1.2.3 (8)"_s);
        history = core::history::load();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history[0].action, u"upload"_s);
        QVERIFY2(history[0].ok, qPrintable(history[0].message));
        QVERIFY(server.open_edits().isEmpty());
        QCOMPARE(server.problems(), QStringList());
    }
};

FERROWICK_UI_TEST_MAIN(TestReleaseActions)
#include "test_release_actions.moc"

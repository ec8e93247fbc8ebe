// SPDX-License-Identifier: MIT
// The store listing dialog offscreen: the project's texts with their counters, the comparison
// with Play's listing on a worker, and the push after the tick-box confirmation, against the
// tests' Play stand-in.
#include "ui/dialogs_listing.h"

#include "core/base/paths.h"
#include "core/store/history.h"
#include "prompt_recorder.h"
#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/listing_images.h"
#include "support/plain_cipher.h"
#include "ui/dialogs.h"
#include "ui/ui_test_main.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace ferrowick;
using nlohmann::ordered_json;
using test::FakePlayServer;

namespace {

const QString PACKAGE = u"uz.test.kassa"_s;

core::AppInfo make_app(const QString& root)
{
    core::AppInfo app(u"apps/kassa"_s, u"Kassa"_s, u"flutter"_s, root);
    app.android_dir = QDir(root).filePath(u"android"_s);
    app.application_id = PACKAGE;
    app.version_name = u"2.0.0"_s;
    return app;
}

// The texts of the message boxes of a kind, in order.
QStringList boxes(const test::PromptRecorder& prompts, const QString& kind = u"information"_s)
{
    QStringList out;
    for (const auto& shown : prompts.shown)
        if (shown.kind == kind)
            out << shown.text;
    return out;
}

QStringList tab_titles(const QTabWidget* tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}

} // namespace

class TestDialogsListing : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TestKey> m_key;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<FakePlayServer> m_server;
    std::unique_ptr<core::SecretStore> m_store;

    QString root() const { return m_tmp->filePath(u"kassa"_s); }

private slots:
    void initTestCase()
    {
        m_key = std::make_unique<test::TestKey>();
        QVERIFY(m_key->is_valid());
    }

    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        const QString fl = root() + u"/fastlane/metadata/android/"_s;
        QVERIFY(test::write_file(fl + u"uz/title.txt"_s, "Kassa Pro"));
        QVERIFY(test::write_file(fl + u"uz/short_description.txt"_s, "Savdo va ombor hisobi"));
        QVERIFY(test::write_file(fl + u"uz/full_description.txt"_s, "Kichik do'konlar uchun kassa."));
        QVERIFY(test::write_file(fl + u"en-US/title.txt"_s, "Kassa Pro"));
        m_server = std::make_unique<FakePlayServer>(*m_key);
        QVERIFY(m_server->start());
        qputenv("FERROWICK_PLAY_API_ROOT", m_server->root().toUtf8());
        m_server->set_listings(ordered_json::array(
            { { { "language", "ru-RU" }, { "title", "Kassa" }, { "shortDescription", "Savdo va ombor hisobi" } } }));
        m_store = std::make_unique<core::SecretStore>(
            m_tmp->filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
        m_store->set_service_account(m_server->key_json(*m_key));
        QFile::remove(core::history_file());
    }

    void cleanup()
    {
        QCOMPARE(m_server->open_edits(), QStringList());
        QCOMPARE(m_server->problems(), QStringList());
        m_store.reset();
        m_server.reset();
        m_tmp.reset();
        qunsetenv("FERROWICK_PLAY_API_ROOT");
    }

    void shows_the_project_with_counters()
    {
        ui::ListingDialog dialog(make_app(root()), core::Settings(), *m_store);
        QCOMPARE(tab_titles(dialog.tabs), (QStringList { u"O'zbekcha"_s, u"Inglizcha (en-US)"_s }));
        QWidget* uz = dialog.tabs->widget(0);
        QCOMPARE(uz->findChild<QLineEdit*>(u"edit_title"_s)->text(), u"Kassa Pro"_s);
        QVERIFY(uz->findChild<QLineEdit*>(u"edit_title"_s)->isReadOnly());
        QCOMPARE(uz->findChild<QLabel*>(u"counter_title"_s)->text(), u"9 / 30 belgi"_s);
        QCOMPARE(uz->findChild<QLabel*>(u"counter_shortDescription"_s)->text(), u"21 / 80 belgi"_s);
        QVERIFY(uz->findChild<QLabel*>(u"source_title"_s)->text().endsWith(u"title.txt"_s));
        QWidget* en = dialog.tabs->widget(1);
        QCOMPARE(en->findChild<QLabel*>(u"counter_fullDescription"_s)->text(), u"0 / 4000 belgi  (bo'sh)"_s);
        QCOMPARE(
            en->findChild<QLabel*>(u"source_fullDescription"_s)->text(), u"(fayl yo'q — Play'dagi matn o'zgarmaydi)"_s);
        QCOMPARE(dialog.plan_label->text(),
            u" ru-RU  <-  O'zbekcha: Kassa Pro\n    uz  <-  O'zbekcha: Kassa Pro\n en-US  <-  Inglizcha (en-US): Kassa Pro"_s);
        QVERIFY(dialog.problems_label->isHidden());
        QVERIFY(dialog.btn_push->isEnabled());
        QVERIFY(m_server->requests().isEmpty()); // opening reads no Play

        // A title over Play's limit: the counter says so and the push waits for the fix.
        QVERIFY(test::write_file(
            root() + u"/fastlane/metadata/android/uz/title.txt"_s, "Kassa Pro — savdo va ombor hisobi"));
        dialog.btn_reload->click();
        QCOMPARE(dialog.tabs->widget(0)->findChild<QLabel*>(u"counter_title"_s)->text(),
            u"33 / 30 belgi  (+3 ortiqcha — Play rad etadi)"_s);
        QVERIFY(!dialog.problems_label->isHidden());
        QVERIFY(dialog.problems_label->text().contains(u"O'zbekcha: Sarlavha — 33 belgi, chegara 30"_s));
        QVERIFY(!dialog.btn_push->isEnabled());
    }

    void entry_and_an_empty_project()
    {
        QTemporaryDir empty;
        ui::ListingDialog dialog(make_app(empty.path()), core::Settings(), *m_store);
        QCOMPARE(dialog.tabs->count(), 1);
        QCOMPARE(dialog.tabs->widget(0)->objectName(), u"empty_label"_s);
        QVERIFY(dialog.plan_label->text().contains(u"Loyihada do'kon sahifasi matnlari yo'q"_s));
        QVERIFY(!dialog.btn_push->isEnabled());

        // The window's entry: a hint without an app or while the window's own work runs (a new
        // edit would end the one that work holds open), else the dialog, modal.
        test::PromptRecorder prompts;
        QStringList opened;
        prompts.on_dialog = [&](QDialog& shown) {
            if (auto* listing = qobject_cast<ui::ListingDialog*>(&shown))
                opened << listing->windowTitle();
            return int(QDialog::Rejected);
        };
        ui::open_listing_dialog(nullptr, std::nullopt, core::Settings(), *m_store);
        ui::open_listing_dialog(nullptr, make_app(root()), core::Settings(), *m_store, true);
        QCOMPARE(boxes(prompts).size(), 2);
        QCOMPARE(boxes(prompts)[0], u"Avval jadvaldan ilovani tanlang."_s);
        QVERIFY(boxes(prompts)[1].startsWith(u"Hozir boshqa ish ketmoqda"_s));
        ui::open_listing_dialog(nullptr, make_app(root()), core::Settings(), *m_store);
        QCOMPARE(opened, QStringList { u"Play do'kon sahifasi — Kassa"_s });
    }

    void compares_on_a_worker()
    {
        ui::ListingDialog dialog(make_app(root()), core::Settings(), *m_store);
        dialog.show();
        dialog.btn_compare->click();
        // The window stays with the user while Play is read.
        QVERIFY(dialog.busy());
        QVERIFY(!dialog.btn_compare->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 30000);
        QTRY_VERIFY(dialog.btn_compare->isEnabled());
        QCOMPARE(dialog.diff_view->toPlainText(),
            u"[ru-RU] <- O'zbekcha: 2 ta maydon o'zgaradi\n"
            u"    Sarlavha: «Kassa» -> «Kassa Pro»\n"
            u"    To'liq tavsif: (yo'q) -> 29 belgi\n"
            u"[uz] <- O'zbekcha: yangi til — Play'da hali yo'q, yaratiladi\n"
            u"    Sarlavha: (yo'q) -> «Kassa Pro»\n"
            u"    Qisqa tavsif: (yo'q) -> «Savdo va ombor hisobi»\n"
            u"    To'liq tavsif: (yo'q) -> 29 belgi\n"
            u"[en-US] <- Inglizcha (en-US): yangi til — Play'da hali yo'q, yaratiladi\n"
            u"    Sarlavha: (yo'q) -> «Kassa Pro»"_s);
        QVERIFY(dialog.play_status->text().startsWith(u"Play'dagi tillar: ru-RU."_s));
        QCOMPARE(m_server->committed(), QStringList());
    }

    // The images that differ from Play's are among the changes, under their language.
    void compares_images()
    {
        const QString images = root() + u"/fastlane/metadata/android/uz/images/"_s;
        QVERIFY(test::write_image(images + u"featureGraphic.png"_s, { 1024, 500 }));
        QVERIFY(test::write_image(images + u"phoneScreenshots/1.png"_s, { 1080, 1920 }, "png", 1));
        QVERIFY(test::write_image(images + u"phoneScreenshots/2.png"_s, { 1080, 1920 }, "png", 2));
        ui::ListingDialog dialog(make_app(root()), core::Settings(), *m_store);
        dialog.show();
        dialog.btn_compare->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 30000);
        const QStringList lines = dialog.diff_view->toPlainText().split(u'\n');
        const qsizetype ru = lines.indexOf(u"[ru-RU] <- O'zbekcha: 2 ta maydon, 2 xil rasm o'zgaradi"_s);
        QVERIFY2(ru >= 0, qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.value(ru + 3).startsWith(u"    Banner: (yo'q) -> yangi (1024×500, "_s),
            qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.value(ru + 4).startsWith(u"    Skrinshotlar: 0 -> 2 ta (o'zgargan, "_s),
            qPrintable(lines.join(u'\n')));
        QCOMPARE(m_server->image_uploads(), QStringList());
    }

    // The dry run, then the real push: each after the confirmation, each one history entry.
    void pushes_after_the_tick()
    {
        ui::ListingDialog dialog(make_app(root()), core::Settings(), *m_store);
        dialog.show();
        test::PromptRecorder prompts;
        QStringList confirmed;
        QStringList diffs;
        prompts.on_dialog = [&](QDialog& shown) {
            auto* confirm = qobject_cast<ui::ConfirmListingDialog*>(&shown);
            if (!confirm)
                return int(QDialog::Rejected);
            // Nothing goes before the tick.
            if (confirm->ok_btn->isEnabled())
                return int(QDialog::Rejected);
            confirm->ack->setChecked(true);
            confirmed << confirm->ok_btn->text() + u": "_s + confirm->ack->text();
            diffs << confirm->diff_view->toPlainText();
            confirm->ok_btn->click();
            return confirm->result();
        };

        for (const bool dry_run : { true, false }) {
            dialog.cb_dry->setChecked(dry_run);
            dialog.btn_push->click();
            QTRY_VERIFY_WITH_TIMEOUT(boxes(prompts).size() == (dry_run ? 1 : 2), 60000);
            QTRY_VERIFY(!dialog.busy());
        }
        for (const QString& diff : std::as_const(diffs))
            QVERIFY2(diff.contains(u"Sarlavha: «Kassa» -> «Kassa Pro»"_s), qPrintable(diff));
        QCOMPARE(confirmed,
            (QStringList { u"Quruq sinov: Yuqoridagilarni tekshirdim"_s,
                u"Play'ga yuborish: Yuqoridagilarni tekshirdim va sahifani yangilashga roziman"_s }));
        const QStringList told = boxes(prompts);
        QVERIFY2(told[0].startsWith(u"DRY-RUN muvaffaqiyatli"_s), qPrintable(told[0]));
        QVERIFY2(told[1].startsWith(u"Do'kon sahifasi yangilandi: ru-RU, uz, en-US."_s), qPrintable(told[1]));
        QCOMPARE(m_server->validated().size(), 1);
        QCOMPARE(m_server->committed().size(), 1);
        QCOMPARE(m_server->listings().size(), std::size_t(3));
        QVERIFY(dialog.log_view->toPlainText().contains(u"COMMIT OK: do'kon sahifasi -> ru-RU, uz, en-US"_s));

        const QList<core::Entry> entries = core::history::load();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].action, u"listing"_s);
        QCOMPARE(entries[0].langs, (QStringList { u"ru-RU"_s, u"uz"_s, u"en-US"_s }));
        QVERIFY(!entries[0].message.startsWith(u"DRY-RUN"_s));
        QVERIFY(!entries[0].dry_run);
        QCOMPARE(entries[1].action, u"listing"_s);
        QVERIFY(entries[1].message.startsWith(u"DRY-RUN"_s));
        QVERIFY(entries[1].dry_run);

        // Pushed: the same texts again have nothing to send, and no question is asked.
        dialog.btn_push->click();
        QTRY_VERIFY_WITH_TIMEOUT(boxes(prompts).size() == 3, 30000);
        QCOMPARE(
            boxes(prompts)[2], u"Play'dagi do'kon sahifasi loyihadagi bilan bir xil — yuboriladigan narsa yo'q."_s);
        QCOMPARE(confirmed.size(), 2);
        QTRY_VERIFY(!dialog.busy());
    }

    void review_refusal_offers_one_button_data()
    {
        QTest::addColumn<bool>("take");
        QTest::addRow("taken") << true;
        QTest::addRow("closed") << false;
    }

    // The confirmation says the commit goes without the flag; Play's review refusal is explained
    // and answered by one button that pushes the same listing again with the flag.
    void review_refusal_offers_one_button()
    {
        QFETCH(bool, take);
        m_server->set_review_mode(FakePlayServer::ReviewMode::Manual);
        ui::ListingDialog dialog(make_app(root()), core::Settings(), *m_store);
        dialog.cb_dry->setChecked(false);
        test::PromptRecorder prompts;
        QString review;
        QString error_text;
        prompts.on_dialog = [&](QDialog& shown) {
            if (auto* confirm = qobject_cast<ui::ConfirmListingDialog*>(&shown)) {
                if (auto* label = confirm->findChild<QLabel*>(u"review_value"_s))
                    review = label->text();
                confirm->ack->setChecked(true);
                confirm->ok_btn->click();
                return confirm->result();
            }
            if (qobject_cast<ui::ErrorDialog*>(&shown))
                for (auto* text : shown.findChildren<QPlainTextEdit*>())
                    error_text += text->toPlainText() + u'\n';
            return int(QDialog::Rejected);
        };
        if (take)
            prompts.press = u"Review'ga yubormasdan qayta commit qilish"_s;
        dialog.btn_push->click();
        const auto offered = [&] {
            for (const auto& shown : std::as_const(prompts.shown))
                if (shown.title == u"Review'ga yubormasdan commit"_s)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(offered(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy() && core::history::load().size() == (take ? 2 : 1), 60000);
        QCOMPARE(review, u"avtomatik — commit changesNotSentForReview'siz"_s);
        QVERIFY2(error_text.contains(u"ilovada Play Console'dan qo'lda ko'rib chiqishga yuborilishi kerak"_s),
            qPrintable(error_text));
        QCOMPARE(m_server->commit_queries(), take ? QStringList { u"changesNotSentForReview=true"_s } : QStringList());
        QCOMPARE(m_server->listings().size(), std::size_t(take ? 3 : 1));
        if (take)
            QVERIFY(boxes(prompts).last().contains(u"O'zgarishlar ko'rib chiqishga (review) yuborilmadi"_s));
    }

    void refusal_is_explained_and_recorded()
    {
        ui::ListingDialog dialog(make_app(root()), core::Settings(), *m_store);
        m_server->set_fault(FakePlayServer::Step::ListingsUpdate,
            FakePlayServer::google_error(403, u"The caller does not have permission"_s));
        test::PromptRecorder prompts;
        QString error_text;
        prompts.on_dialog = [&](QDialog& shown) {
            if (auto* confirm = qobject_cast<ui::ConfirmListingDialog*>(&shown)) {
                confirm->ack->setChecked(true);
                confirm->ok_btn->click();
                return confirm->result();
            }
            if (qobject_cast<ui::ErrorDialog*>(&shown)) {
                for (auto* label : shown.findChildren<QLabel*>())
                    error_text += label->text() + u'\n';
                for (auto* text : shown.findChildren<QPlainTextEdit*>())
                    error_text += text->toPlainText() + u'\n';
            }
            return int(QDialog::Rejected);
        };
        dialog.btn_push->click();
        QTRY_VERIFY_WITH_TIMEOUT(!error_text.isEmpty(), 60000);
        QVERIFY2(error_text.contains(u"ruxsat berilmagan"_s), qPrintable(error_text));
        QTRY_VERIFY(!dialog.busy());
        QCOMPARE(m_server->committed(), QStringList());
        const QList<core::Entry> entries = core::history::load();
        QCOMPARE(entries.size(), 1);
        QVERIFY(!entries[0].ok);
        QVERIFY(entries[0].message.startsWith(u"DRY-RUN: HTTP 403"_s));
    }
};

FERROWICK_UI_TEST_MAIN(TestDialogsListing)
#include "test_dialogs_listing.moc"

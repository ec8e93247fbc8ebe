// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "core/base/paths.h"
#include "prompt_recorder.h"
#include "support/fake_play_server.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "ui/theme.h"
#include "ui/ui_test_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace ferrowick;

namespace {

const QString EMAIL = u"ci@shop-release.iam.gserviceaccount.com"_s;
// Indented and with line breaks: the store must keep it byte for byte. The private key is made
// for the run, never kept in the tree.
QByteArray valid_key()
{
    static const QByteArray text = []() -> QByteArray {
        const test::TestKey key;
        const QByteArray pem = key.private_pem().replace('\n', "\\n");
        return "{\n  \"type\": \"service_account\",\n  \"client_email\": \"ci@shop-release.iam.gserviceaccount.com\",\n"
               "  \"private_key\": \""
            + pem + "\"\n}";
    }();
    return text;
}
const QByteArray OTHER_KEY = R"({"type": "service_account", "client_email": "old@shop.iam.gserviceaccount.com",
 "private_key": "old-key-text"})";
const QString OTHER_EMAIL = u"old@shop.iam.gserviceaccount.com"_s;
const QByteArray NO_EMAIL_KEY = R"({"type": "service_account", "client_email": null, "private_key": "k-1234"})";
// Opens the magic but not the payload: a damaged file under any cipher.
const QByteArray DAMAGED = "FWS1{\"sa_json\": \"trunc";

QString status_style(const QString& colour)
{
    return u"color: %1; font-size: 12px;"_s.arg(colour);
}

QString label_style(const QString& colour)
{
    return u"color: %1;"_s.arg(colour);
}

QApplication* app()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A parent like the main window: it re-applies its own colours after a theme change.
class ThemedWindow : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE void refresh_theme() { seen << ui::T->name; }
    QStringList seen;
};

// The payload opens, but nothing can be sealed (the keyring went away after start-up).
class SealFailsCipher final : public core::Cipher {
public:
    QString name() const override { return u"seal-fails"_s; }
    QByteArray encrypt(const QByteArray&) override { throw core::CipherError("Sirlarni shifrlab bo'lmadi (sinov)."); }
    QByteArray decrypt(const QByteArray& sealed) override { return sealed; }
};

} // namespace

class TestDialogsSetup : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.emplace().isValid());
        m_secrets = m_dir->filePath(u"secrets.bin"_s);
        m_store = std::make_unique<core::SecretStore>(m_secrets, std::make_shared<test::PlainCipher>());
        m_settings = core::Settings();
        QFile::remove(core::settings_file());
        ui::apply_theme(app(), u"light"_s);
    }

    void wizard_needs_an_existing_folder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << QString();
        QTest::addRow("only spaces") << u"   "_s;
        QTest::addRow("missing folder") << u"{dir}/nowhere"_s;
        QTest::addRow("a file") << u"{dir}/notes.txt"_s;
    }

    void wizard_needs_an_existing_folder()
    {
        QFETCH(QString, text);
        QVERIFY(test::write_file(m_dir->filePath(u"notes.txt"_s), "x"));
        test::PromptRecorder prompts;
        ui::SetupWizard wizard(m_settings, *m_store);
        QSignalSpy accepted(&wizard, &QDialog::accepted);
        wizard.workspace_edit->setText(text.replace(u"{dir}"_s, m_dir->path()));
        wizard.btn_start->click();

        QVERIFY(prompts.last());
        QCOMPARE(prompts.last()->kind, u"warning"_s);
        QCOMPARE(prompts.last()->title, u"Ish-makon"_s);
        QCOMPARE(prompts.last()->text, u"Mavjud papkani tanlang."_s);
        QCOMPARE(accepted.size(), 0);
        QVERIFY(!m_settings.setup_done);
        QCOMPARE(m_settings.workspace_dir, core::Settings().workspace_dir);
        QVERIFY(!QFileInfo::exists(core::settings_file()));
    }

    void wizard_offers_an_existing_folder_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::addRow("existing folder") << u"{dir}"_s << true;
        QTest::addRow("default of another machine") << core::Settings().workspace_dir << false;
        QTest::addRow("folder gone") << u"{dir}/gone"_s << false;
        QTest::addRow("empty") << QString() << false;
    }

    void wizard_offers_an_existing_folder()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        m_settings.workspace_dir = stored.replace(u"{dir}"_s, m_dir->path());
        ui::SetupWizard wizard(m_settings, *m_store);
#ifdef Q_OS_WIN
        const QString own = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
        const QString own = QDir::homePath();
#endif
        QCOMPARE(wizard.workspace_edit->text(), QDir::toNativeSeparators(kept ? m_dir->path() : own));
        QCOMPARE(m_settings.workspace_dir, stored);
    }

    void wizard_start_saves_the_folder_without_a_key()
    {
        test::PromptRecorder prompts;
        ui::SetupWizard wizard(m_settings, *m_store);
        QSignalSpy accepted(&wizard, &QDialog::accepted);
        wizard.workspace_edit->setText(u"  "_s + m_dir->path() + u" "_s);
        wizard.btn_start->click();

        QVERIFY(prompts.shown.isEmpty());
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(m_settings.workspace_dir, m_dir->path());
        QVERIFY(m_settings.setup_done);
        const core::Settings saved = core::Settings::load(core::settings_file());
        QCOMPARE(saved.workspace_dir, m_dir->path());
        QVERIFY(saved.setup_done);
        QVERIFY(!m_store->exists());
    }

    void pickers_start_at_the_row_text_data()
    {
        QTest::addColumn<bool>("in_wizard");
        QTest::addColumn<QString>("row"); // {row}_edit and btn_pick_{row}
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter"); // empty for a folder chooser
        QTest::addRow("wizard workspace") << true << u"workspace"_s << u"Ish-makon papkasi"_s << QString();
        QTest::addRow("workspace") << false << u"workspace"_s << u"Ish-makon papkasi"_s << QString();
        QTest::addRow("flutter") << false << u"flutter"_s << u"flutter.bat"_s << u"flutter.bat (*.bat);;Hammasi (*)"_s;
        QTest::addRow("java home") << false << u"java"_s << u"JAVA_HOME papkasi"_s << QString();
    }

    void pickers_start_at_the_row_text()
    {
        QFETCH(bool, in_wizard);
        QFETCH(QString, row);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        test::PromptRecorder prompts;
        QStringList asked;
        QString answer = u"/chosen/path"_s;
        ui::prompt::set_file_handler([&](const QString& t, const QString& f, const QString& start) {
            asked << t << f << start;
            return answer;
        });
        std::unique_ptr<QDialog> dialog;
        if (in_wizard)
            dialog = std::make_unique<ui::SetupWizard>(m_settings, *m_store);
        else
            dialog = std::make_unique<ui::SettingsDialog>(m_settings, *m_store);
        auto* line = dialog->findChild<QLineEdit*>(row + u"_edit"_s);
        QVERIFY(line);
        auto* button = dialog->findChild<QPushButton*>(u"btn_pick_"_s + row);
        QVERIFY(button);
        line->setText(u"/typed/before"_s);

        button->click();
        QCOMPARE(asked, (QStringList { title, filter, u"/typed/before"_s }));
        QCOMPARE(line->text(), u"/chosen/path"_s);
        answer.clear();
        button->click();
        QCOMPARE(line->text(), u"/chosen/path"_s);
    }

    void wizard_stores_the_key_on_pick_and_keeps_it_after_later()
    {
        const QString key_path = m_dir->filePath(u"service-account.json"_s);
        QVERIFY(test::write_file(key_path, valid_key()));
        test::PromptRecorder prompts;
        prompts.files = { key_path };
        {
            ui::SetupWizard wizard(m_settings, *m_store);
            QSignalSpy rejected(&wizard, &QDialog::rejected);
            QVERIFY(wizard.sa_status->text().isEmpty());
            wizard.btn_pick_sa->click();
            QCOMPARE(prompts.file_titles, QStringList { u"Service account JSON"_s });
            QCOMPARE(wizard.sa_edit->text(), key_path);
            QCOMPARE(wizard.sa_status->text(), u"Saqlandi (shifrlangan): "_s + EMAIL);
            QCOMPARE(wizard.sa_status->styleSheet(), status_style(ui::LIGHT.ok));
            wizard.btn_later->click();
            QCOMPARE(rejected.size(), 1);
        }
        QVERIFY(!m_settings.setup_done);
        QVERIFY(!QFileInfo::exists(core::settings_file()));
        core::SecretStore reread(m_secrets, std::make_shared<test::PlainCipher>());
        QCOMPARE(reread.get(u"sa_json"_s), std::optional<core::ordered_json>(valid_key().toStdString()));

        ui::SetupWizard again(m_settings, reread);
        QCOMPARE(again.sa_status->text(), u"Allaqachon saqlangan: "_s + EMAIL);
        QCOMPARE(again.sa_status->styleSheet(), status_style(ui::LIGHT.ok));
        QVERIFY(again.sa_edit->text().isEmpty());
    }

    void wizard_refuses_a_bad_key_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at the chosen path
        QTest::addColumn<QString>("message"); // {path}: the chosen file
        QTest::addRow("type is not service_account")
            << QByteArray(R"({"type": "user", "client_email": "a@b.c", "private_key": "k"})")
            << u"JSON turi 'service_account' emas: 'user'"_s;
        QTest::addRow("not an object") << QByteArray("[]")
                                       << u"Bu fayl service-account kaliti emas — yetishmayapti: client_email, "
                                          u"private_key, type"_s;
        QTest::addRow("no private key") << QByteArray(R"({"type": "service_account", "client_email": "a@b.c"})")
                                        << u"Bu fayl service-account kaliti emas — yetishmayapti: private_key"_s;
        QTest::addRow("not UTF-8") << QByteArray("{\"type\": \"service_account\xff\"}")
                                   << u"Fayl UTF-8 matni emas: {path}"_s;
        QTest::addRow("file gone") << QByteArray() << u"Faylni o'qib bo'lmadi: {path}"_s;
    }

    void wizard_refuses_a_bad_key()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString key_path = m_dir->filePath(u"key.json"_s);
        if (!content.isNull())
            QVERIFY(test::write_file(key_path, content));
        message.replace(u"{path}"_s, QDir::toNativeSeparators(key_path));
        test::PromptRecorder prompts;
        prompts.files = { key_path };
        ui::SetupWizard wizard(m_settings, *m_store);
        wizard.btn_pick_sa->click();

        QCOMPARE(wizard.sa_status->text(), u"Xato: "_s + message);
        QCOMPARE(wizard.sa_status->styleSheet(), status_style(ui::LIGHT.err));
        QVERIFY(wizard.sa_edit->text().isEmpty());
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(!m_store->exists());
        QVERIFY(!m_store->has_service_account());
    }

    void settings_refuses_a_bad_key_data() { wizard_refuses_a_bad_key_data(); }

    void settings_refuses_a_bad_key()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString key_path = m_dir->filePath(u"key.json"_s);
        if (!content.isNull())
            QVERIFY(test::write_file(key_path, content));
        message.replace(u"{path}"_s, QDir::toNativeSeparators(key_path));
        m_store->set_service_account(QString::fromUtf8(OTHER_KEY));
        const QByteArray before = test::read_file(m_secrets);
        test::PromptRecorder prompts;
        prompts.files = { key_path };
        ui::SettingsDialog dialog(m_settings, *m_store);
        dialog.btn_replace_sa->click();

        QVERIFY(prompts.last());
        QCOMPARE(prompts.last()->kind, u"critical"_s);
        QCOMPARE(prompts.last()->title, u"Service account"_s);
        QCOMPARE(prompts.last()->text, message);
        QCOMPARE(dialog.sa_label->text(), OTHER_EMAIL);
        QCOMPARE(test::read_file(m_secrets), before);
        QCOMPARE(m_store->service_account_email(), std::optional<QString>(OTHER_EMAIL));
    }

    void settings_shows_the_stored_key_data()
    {
        QTest::addColumn<QByteArray>("key"); // null: none stored
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addRow("none stored") << QByteArray() << u"sozlanmagan"_s << false;
        QTest::addRow("key stored") << valid_key() << EMAIL << true;
        QTest::addRow("key without e-mail") << NO_EMAIL_KEY << u"sozlanmagan"_s << true;
    }

    void settings_shows_the_stored_key()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        if (!key.isNull())
            m_store->set_service_account(QString::fromUtf8(key));
        ui::SettingsDialog dialog(m_settings, *m_store);
        QCOMPARE(dialog.sa_label->text(), text);
        QCOMPARE(dialog.sa_label->styleSheet(), label_style(ok ? ui::LIGHT.ok : ui::LIGHT.warn));
    }

    void settings_replaces_the_key_at_once_and_keeps_it_after_cancel()
    {
        m_store->set_service_account(QString::fromUtf8(OTHER_KEY));
        const QString key_path = m_dir->filePath(u"new.json"_s);
        const QString no_email_path = m_dir->filePath(u"no-email.json"_s);
        QVERIFY(test::write_file(key_path, valid_key()));
        QVERIFY(test::write_file(no_email_path, NO_EMAIL_KEY));
        test::PromptRecorder prompts;
        prompts.files = { QString(), key_path };
        ui::SettingsDialog dialog(m_settings, *m_store);
        QCOMPARE(dialog.sa_label->text(), OTHER_EMAIL);

        dialog.btn_replace_sa->click(); // chooser cancelled
        QCOMPARE(dialog.sa_label->text(), OTHER_EMAIL);
        dialog.btn_replace_sa->click();
        QCOMPARE(prompts.file_titles, QStringList(2, u"Service account JSON"_s));
        QVERIFY(prompts.shown.isEmpty());
        QCOMPARE(dialog.sa_label->text(), EMAIL);
        QCOMPARE(dialog.sa_label->styleSheet(), label_style(ui::LIGHT.ok));
        dialog.btn_cancel->click();
        QCOMPARE(core::SecretStore(m_secrets, std::make_shared<test::PlainCipher>()).service_account_email(),
            std::optional<QString>(EMAIL));
        QVERIFY(!QFileInfo::exists(core::settings_file()));

        ui::SettingsDialog second(m_settings, *m_store);
        prompts.files = { no_email_path };
        second.btn_replace_sa->click();
        QCOMPARE(second.sa_label->text(), QString());
        QCOMPARE(second.sa_label->styleSheet(), label_style(ui::LIGHT.ok));
        QVERIFY(m_store->has_service_account());
    }

    void settings_removal_asks_first_and_is_not_undone_by_cancel()
    {
        m_store->set_service_account(QString::fromUtf8(valid_key()));
        m_store->set(u"keystore:apps/shop"_s, core::ordered_json { { "storePassword", "s3cret-pw" } });
        test::PromptRecorder prompts;
        prompts.answers = { QMessageBox::No };
        ui::SettingsDialog dialog(m_settings, *m_store);
        dialog.btn_delete_sa->click();
        QVERIFY(prompts.last());
        QCOMPARE(prompts.last()->kind, u"question"_s);
        QCOMPARE(prompts.last()->title, u"O'chirish"_s);
        QCOMPARE(prompts.last()->text, u"Saqlangan service account kaliti o'chirilsinmi?"_s);
        QVERIFY(m_store->has_service_account());
        QCOMPARE(dialog.sa_label->text(), EMAIL);

        prompts.answers = { QMessageBox::Yes };
        dialog.btn_delete_sa->click();
        QCOMPARE(dialog.sa_label->text(), u"sozlanmagan"_s);
        QCOMPARE(dialog.sa_label->styleSheet(), label_style(ui::LIGHT.warn));
        dialog.btn_cancel->click();
        core::SecretStore reread(m_secrets, std::make_shared<test::PlainCipher>());
        QCOMPARE(reread.keys(), QStringList { u"keystore:apps/shop"_s });
    }

    void settings_preview_and_revert_on_cancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addRow("Bekor") << u"button"_s;
        QTest::addRow("Escape") << u"escape"_s;
        QTest::addRow("closing the window") << u"close"_s;
    }

    void settings_preview_and_revert_on_cancel()
    {
        QFETCH(QString, how);
        ThemedWindow window;
        test::PromptRecorder prompts;
        ui::SettingsDialog dialog(m_settings, *m_store, &window);
        QCOMPARE(dialog.theme_combo->currentData().toString(), u"light"_s);
        QVERIFY(window.seen.isEmpty());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        dialog.theme_combo->setCurrentIndex(dialog.theme_combo->findData(u"dark"_s));
        QCOMPARE(ui::T->bg, ui::DARK.bg);
        QCOMPARE(app()->styleSheet(), ui::stylesheet(ui::DARK));
        QCOMPARE(window.seen, QStringList { u"dark"_s });

        QSignalSpy rejected(&dialog, &QDialog::rejected);
        if (how == u"button")
            dialog.btn_cancel->click();
        else if (how == u"escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(ui::T.current().name, u"light"_s);
        QCOMPARE(app()->styleSheet(), ui::stylesheet(ui::LIGHT));
        QCOMPARE(window.seen, (QStringList { u"dark"_s, u"light"_s }));
        QCOMPARE(m_settings.theme, u"light"_s);
        QVERIFY(!QFileInfo::exists(core::settings_file()));
    }

    void settings_preview_needs_no_refresh_theme_data()
    {
        QTest::addColumn<bool>("with_parent");
        QTest::addRow("plain parent") << true;
        QTest::addRow("no parent") << false;
    }

    void settings_preview_needs_no_refresh_theme()
    {
        QFETCH(bool, with_parent);
        QTest::failOnWarning(QRegularExpression(u"refresh_theme"_s));
        QWidget plain;
        ui::SettingsDialog dialog(m_settings, *m_store, with_parent ? &plain : nullptr);
        dialog.theme_combo->setCurrentIndex(dialog.theme_combo->findData(u"dark"_s));
        QCOMPARE(ui::T.current().name, u"dark"_s);
        dialog.reject();
        QCOMPARE(ui::T.current().name, u"light"_s);
    }

    void settings_save_keeps_the_previewed_theme()
    {
        m_settings.workspace_dir = m_dir->path();
        ThemedWindow window;
        test::PromptRecorder prompts;
        ui::SettingsDialog dialog(m_settings, *m_store, &window);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.theme_combo->setCurrentIndex(dialog.theme_combo->findData(u"dark"_s));
        dialog.btn_save->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(ui::T.current().name, u"dark"_s);
        QCOMPARE(app()->styleSheet(), ui::stylesheet(ui::DARK));
        QCOMPARE(window.seen, QStringList { u"dark"_s });
        QCOMPARE(m_settings.theme, u"dark"_s);
        QCOMPARE(core::Settings::load(core::settings_file()).theme, u"dark"_s);
    }

    void settings_stored_theme_outside_the_modes()
    {
        ui::apply_theme(app(), u"dark"_s);
        m_settings.theme = u"sepia"_s;
        ui::SettingsDialog dialog(m_settings, *m_store);
        QCOMPARE(dialog.theme_combo->currentData().toString(), u"light"_s);
        QCOMPARE(ui::T.current().name, u"dark"_s); // opening previews nothing
        dialog.btn_cancel->click();
        QCOMPARE(ui::T.current().name, u"light"_s);
        QCOMPARE(m_settings.theme, u"sepia"_s);
    }

    void settings_workspace_check_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning"); // empty: saved
        QTest::addRow("missing folder") << u" {dir}/nowhere "_s << u"Papka topilmadi: {dir}/nowhere"_s;
        QTest::addRow("a file") << u"{dir}/notes.txt"_s << u"Papka topilmadi: {dir}/notes.txt"_s;
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("only spaces") << u"  "_s << QString();
        QTest::addRow("existing folder") << u"{dir} "_s << QString();
    }

    void settings_workspace_check()
    {
        QFETCH(QString, text);
        QFETCH(QString, warning);
        QVERIFY(test::write_file(m_dir->filePath(u"notes.txt"_s), "x"));
        text.replace(u"{dir}"_s, m_dir->path());
        warning.replace(u"{dir}"_s, m_dir->path());
        test::PromptRecorder prompts;
        ui::SettingsDialog dialog(m_settings, *m_store);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.workspace_edit->setText(text);
        dialog.developer_edit->setText(u"4711"_s);
        dialog.btn_save->click();

        if (!warning.isEmpty()) {
            QVERIFY(prompts.last());
            QCOMPARE(prompts.last()->kind, u"warning"_s);
            QCOMPARE(prompts.last()->title, u"Ish-makon"_s);
            QCOMPARE(prompts.last()->text, warning);
            QCOMPARE(accepted.size(), 0);
            QCOMPARE(m_settings.developer_id, QString());
            QCOMPARE(m_settings.workspace_dir, core::Settings().workspace_dir);
            QVERIFY(!QFileInfo::exists(core::settings_file()));
            return;
        }
        QVERIFY(prompts.shown.isEmpty());
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(m_settings.workspace_dir, text.trimmed());
        QCOMPARE(core::Settings::load(core::settings_file()).workspace_dir, text.trimmed());
        QCOMPARE(m_settings.developer_id, u"4711"_s);
    }

    void settings_save_copies_every_field_and_keeps_the_rest()
    {
        m_settings.primary_slot = u"kk"_s;
        m_settings.default_format = u"apk"_s;
        m_settings.favorites = { u"apps/shop"_s };
        m_settings.exclude_dirs = { u"tmp"_s };
        m_settings.setup_done = true;
        test::PromptRecorder prompts;
        ui::SettingsDialog dialog(m_settings, *m_store);
        dialog.theme_combo->setCurrentIndex(dialog.theme_combo->findData(u"system"_s));
        dialog.workspace_edit->setText(m_dir->path());
        dialog.flutter_edit->setText(u" /opt/flutter/bin/flutter "_s);
        dialog.java_edit->setText(u"\t/usr/lib/jvm/java-17 "_s);
        dialog.depth_spin->setValue(6);
        dialog.track_combo->setCurrentIndex(dialog.track_combo->findData(u"beta"_s));
        dialog.developer_edit->setText(u" 1234567890 "_s);
        dialog.reminder_check->setChecked(false);
        dialog.review_check->setChecked(true);
        dialog.mapping_check->setChecked(false);
        dialog.sdk_spin->setValue(35);
        dialog.deadline_edit->setText(u" keyinroq "_s);
        dialog.uz_ru_check->setChecked(false);
        dialog.uz_too_check->setChecked(false);
        dialog.btn_save->click();

        const core::Settings saved = core::Settings::load(core::settings_file());
        for (const core::Settings* s : std::initializer_list<const core::Settings*> { &m_settings, &saved }) {
            QCOMPARE(s->theme, u"system"_s);
            QCOMPARE(s->workspace_dir, m_dir->path());
            QCOMPARE(s->flutter_bin, u"/opt/flutter/bin/flutter"_s);
            QCOMPARE(s->java_home, u"/usr/lib/jvm/java-17"_s);
            QCOMPARE(s->scan_depth, 6);
            QCOMPARE(s->default_track, u"beta"_s);
            QCOMPARE(s->developer_id, u"1234567890"_s);
            QVERIFY(!s->managed_publishing_reminder);
            QVERIFY(s->changes_not_sent_for_review);
            QVERIFY(!s->upload_deobfuscation);
            QCOMPARE(s->required_target_sdk, 35);
            QCOMPARE(s->target_sdk_deadline, u"keyinroq"_s);
            QVERIFY(!s->uz_into_ru_slot);
            QVERIFY(!s->send_uz_slot_too);
            QCOMPARE(s->primary_slot, u"kk"_s);
            QCOMPARE(s->default_format, u"apk"_s);
            QCOMPARE(s->favorites, QStringList { u"apps/shop"_s });
            QCOMPARE(s->exclude_dirs, QStringList { u"tmp"_s });
            QVERIFY(s->setup_done);
        }
    }

    void settings_spin_boxes_keep_their_range_data()
    {
        QTest::addColumn<QString>("spin");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("step");
        QTest::addRow("scan depth below") << u"depth_spin"_s << 0 << 1 << -3;
        QTest::addRow("scan depth above") << u"depth_spin"_s << 12 << 8 << 3;
        QTest::addRow("target SDK below") << u"sdk_spin"_s << 20 << 21 << -3;
        QTest::addRow("target SDK above") << u"sdk_spin"_s << 99 << 60 << 3;
    }

    void settings_spin_boxes_keep_their_range()
    {
        QFETCH(QString, spin);
        QFETCH(int, stored);
        QFETCH(int, shown);
        QFETCH(int, step);
        m_settings.workspace_dir = m_dir->path();
        m_settings.scan_depth = stored;
        m_settings.required_target_sdk = stored;
        test::PromptRecorder prompts;
        ui::SettingsDialog dialog(m_settings, *m_store);
        auto* box = dialog.findChild<QSpinBox*>(spin);
        QVERIFY(box);
        QCOMPARE(box->value(), shown);
        box->stepBy(step);
        box->setValue(stored);
        QCOMPARE(box->value(), shown);
        dialog.btn_save->click();
        QVERIFY(prompts.shown.isEmpty());
        QCOMPARE(spin == u"depth_spin" ? m_settings.scan_depth : m_settings.required_target_sdk, shown);
    }

    void settings_default_track_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("selected");
        QTest::addRow("a track") << u"beta"_s << u"beta"_s;
        QTest::addRow("not a track") << u"nightly"_s << u"internal"_s;
        QTest::addRow("empty") << QString() << u"internal"_s;
    }

    void settings_default_track()
    {
        QFETCH(QString, stored);
        QFETCH(QString, selected);
        m_settings.default_track = stored;
        ui::SettingsDialog dialog(m_settings, *m_store);
        QCOMPARE(dialog.track_combo->count(), int(core::TRACKS.size()));
        QCOMPARE(dialog.track_combo->itemText(3), core::track_label(u"production"_s));
        QCOMPARE(dialog.track_combo->currentData().toString(), selected);
    }

    // An unopenable secret file would refuse every change; the wizard offers a new one.
    void wizard_offers_a_new_secret_file()
    {
        QVERIFY(test::write_file(m_secrets, DAMAGED));
        const QString error = store_error();
        QVERIFY(!error.isEmpty());
        const QString key_path = m_dir->filePath(u"service-account.json"_s);
        QVERIFY(test::write_file(key_path, valid_key()));
        test::PromptRecorder prompts;
        prompts.files = { key_path, key_path };
        prompts.answers = { QMessageBox::No, QMessageBox::Yes };

        ui::SetupWizard wizard(m_settings, *m_store);
        QCOMPARE(wizard.sa_status->text(), u"Xato: "_s + error);
        QCOMPARE(wizard.sa_status->styleSheet(), status_style(ui::LIGHT.err));

        wizard.btn_pick_sa->click();
        QVERIFY(prompts.last());
        QCOMPARE(prompts.last()->kind, u"question"_s);
        QCOMPARE(prompts.last()->title, u"Sirlar fayli"_s);
        QVERIFY2(prompts.last()->text.startsWith(error + u"\n\nYangi sirlar fayli boshlansinmi?"_s),
            qPrintable(prompts.last()->text));
        QCOMPARE(wizard.sa_status->text(), u"Xato: "_s + error);
        QVERIFY(wizard.sa_edit->text().isEmpty());
        QCOMPARE(test::read_file(m_secrets), DAMAGED);
        QVERIFY(set_aside_files().isEmpty());

        wizard.btn_pick_sa->click();
        QCOMPARE(wizard.sa_status->text(), u"Saqlandi (shifrlangan): "_s + EMAIL);
        QCOMPARE(wizard.sa_edit->text(), key_path);
        const QStringList aside = set_aside_files();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(test::read_file(m_dir->filePath(aside.first())), DAMAGED);
        QCOMPARE(core::SecretStore(m_secrets, std::make_shared<test::PlainCipher>()).service_account_email(),
            std::optional<QString>(EMAIL));
    }

    void settings_offers_a_new_secret_file_data()
    {
        QTest::addColumn<bool>("replace"); // false: remove
        QTest::addColumn<bool>("yes");
        QTest::addRow("replacing, new file") << true << true;
        QTest::addRow("removing, new file") << false << true;
        QTest::addRow("replacing, old file kept") << true << false;
        QTest::addRow("removing, old file kept") << false << false;
    }

    void settings_offers_a_new_secret_file()
    {
        QFETCH(bool, replace);
        QFETCH(bool, yes);
        QVERIFY(test::write_file(m_secrets, DAMAGED));
        const QString error = store_error();
        const QString key_path = m_dir->filePath(u"service-account.json"_s);
        QVERIFY(test::write_file(key_path, valid_key()));
        test::PromptRecorder prompts;
        prompts.files = { key_path };
        if (!replace)
            prompts.answers.push_back(QMessageBox::Yes); // "O'chirish" itself
        prompts.answers.push_back(yes ? QMessageBox::Yes : QMessageBox::No);

        ui::SettingsDialog dialog(m_settings, *m_store);
        QCOMPARE(dialog.sa_label->text(), u"Xato: "_s + error);
        QCOMPARE(dialog.sa_label->styleSheet(), label_style(ui::LIGHT.err));
        (replace ? dialog.btn_replace_sa : dialog.btn_delete_sa)->click();

        QVERIFY(prompts.last());
        QCOMPARE(prompts.last()->title, u"Sirlar fayli"_s);
        QVERIFY(prompts.last()->text.startsWith(error));
        if (!yes) {
            QCOMPARE(dialog.sa_label->text(), u"Xato: "_s + error);
            QCOMPARE(test::read_file(m_secrets), DAMAGED);
            QVERIFY(set_aside_files().isEmpty());
            return;
        }
        const QStringList aside = set_aside_files();
        QCOMPARE(aside.size(), 1);
        QCOMPARE(test::read_file(m_dir->filePath(aside.first())), DAMAGED);
        core::SecretStore reread(m_secrets, std::make_shared<test::PlainCipher>());
        if (replace) {
            QCOMPARE(dialog.sa_label->text(), EMAIL);
            QCOMPARE(reread.service_account_email(), std::optional<QString>(EMAIL));
        } else {
            QCOMPARE(dialog.sa_label->text(), u"sozlanmagan"_s);
            QVERIFY(!reread.exists());
        }
    }

    // Only a file that cannot be opened is set aside: when sealing fails a new file would not
    // help, and the good file stays where it is.
    void failed_sealing_offers_no_new_file()
    {
        m_store->set(u"keystore:apps/shop"_s, core::ordered_json { { "storePassword", "s3cret-pw" } });
        const QByteArray before = test::read_file(m_secrets);
        core::SecretStore store(m_secrets, std::make_shared<SealFailsCipher>());
        const QString key_path = m_dir->filePath(u"service-account.json"_s);
        QVERIFY(test::write_file(key_path, valid_key()));
        test::PromptRecorder prompts;
        prompts.files = { key_path, key_path };

        ui::SetupWizard wizard(m_settings, store);
        wizard.btn_pick_sa->click();
        QCOMPARE(wizard.sa_status->text(), u"Xato: Sirlarni shifrlab bo'lmadi (sinov)."_s);
        QVERIFY(prompts.shown.isEmpty());

        ui::SettingsDialog dialog(m_settings, store);
        dialog.btn_replace_sa->click();
        QVERIFY(prompts.last());
        QCOMPARE(prompts.last()->kind, u"critical"_s);
        QCOMPARE(prompts.last()->text, u"Sirlarni shifrlab bo'lmadi (sinov)."_s);
        QCOMPARE(test::read_file(m_secrets), before);
        QVERIFY(set_aside_files().isEmpty());
    }

    void wrapped_texts_are_not_cut_off_data()
    {
        QTest::addColumn<bool>("in_wizard");
        QTest::addColumn<bool>("long_email"); // else the store's error
        QTest::addRow("wizard") << true << false;
        QTest::addRow("settings") << false << false;
        QTest::addRow("settings, long e-mail") << false << true;
    }

    // The longest texts: the hints, the store's error beside the key buttons, an e-mail that
    // does not wrap.
    void wrapped_texts_are_not_cut_off()
    {
        QFETCH(bool, in_wizard);
        QFETCH(bool, long_email);
        if (long_email)
            m_store->set_service_account(
                QString::fromUtf8(valid_key())
                    .replace(u"ci@shop-release"_s,
                        u"release-uploader-for-the-whole-catalogue@shop-release-2024-production"_s));
        else
            QVERIFY(test::write_file(m_secrets, DAMAGED));
        std::unique_ptr<QDialog> dialog;
        if (in_wizard)
            dialog = std::make_unique<ui::SetupWizard>(m_settings, *m_store);
        else
            dialog = std::make_unique<ui::SettingsDialog>(m_settings, *m_store);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const int screen
            = dialog->screen()->availableGeometry().height() - (dialog->frameGeometry().height() - dialog->height());
        int needed = dialog->layout()->totalHeightForWidth(dialog->width());
        // What a small screen cannot hold scrolls, at its full height.
        if (auto* area = dialog->findChild<QScrollArea*>()) {
            const QWidget* content = area->widget();
            QVERIFY(content->height() >= content->heightForWidth(content->width()));
            QVERIFY2(area->viewport()->width() >= content->minimumSizeHint().width(),
                qPrintable(u"%1 < %2"_s.arg(area->viewport()->width()).arg(content->minimumSizeHint().width())));
            needed = dialog->height() - area->viewport()->height() + content->height();
        }
        QVERIFY(needed > 0);
        QVERIFY2(dialog->height() >= std::min(needed, screen),
            qPrintable(u"%1 < %2 (screen %3)"_s.arg(dialog->height()).arg(needed).arg(screen)));
    }

private:
    QString store_error() const
    {
        try {
            core::SecretStore(m_secrets, std::make_shared<test::PlainCipher>()).keys();
        } catch (const core::CipherError& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    QStringList set_aside_files() const
    {
        return QDir(m_dir->path()).entryList({ u"secrets.bin.*.bad"_s }, QDir::Files);
    }

    std::optional<QTemporaryDir> m_dir;
    QString m_secrets;
    std::unique_ptr<core::SecretStore> m_store;
    core::Settings m_settings;
};

FERROWICK_UI_TEST_MAIN(TestDialogsSetup)
#include "test_dialogs_setup.moc"

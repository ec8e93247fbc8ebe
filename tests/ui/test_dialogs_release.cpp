// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "prompt_recorder.h"
#include "support/fixtures.h"
#include "support/plain_cipher.h"
#include "ui/theme.h"
#include "ui/ui_test_main.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>

using namespace ferrowick;
using namespace Qt::StringLiterals;

namespace {

core::AppInfo _app(const QString& root)
{
    core::AppInfo app(u"apps/shop"_s, u"Shop"_s, u"flutter"_s, root);
    app.application_id = u"uz.example.shop"_s;
    app.version_name = u"1.4.0"_s;
    app.version_code = 14;
    return app;
}

QLabel* _label_with(const QWidget& parent, const QString& text)
{
    for (QLabel* label : parent.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// A click on the box itself: the centre of a check box stretched by its layout can miss it.
void _tick(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

core::LocaleTexts _texts(const QString& uz, const QString& ru, const QString& en)
{
    return { { u"uz"_s, uz }, { u"ru-RU"_s, ru }, { u"en-US"_s, en } };
}

} // namespace

class TestDialogsRelease : public QObject {
    Q_OBJECT
private slots:
    void keystore_initial_fields_data();
    void keystore_initial_fields();
    void keystore_save_data();
    void keystore_save();
    void keystore_cancel_saves_nothing();
    void keystore_show_pw_switches_both();
    void keystore_pick_file();

    void confirm_variants_data();
    void confirm_variants();
    void confirm_plan_and_preview_data();
    void confirm_plan_and_preview();
    void confirm_file_size_data();
    void confirm_file_size();
    void confirm_ack_enables_ok();
    void confirm_shows_project_texts_literally();

private:
    QTemporaryDir m_dir;
};

void TestDialogsRelease::keystore_initial_fields_data()
{
    QTest::addColumn<QString>("saved_file");
    QTest::addColumn<QString>("saved_alias");
    QTest::addColumn<QString>("scan_keystore");
    QTest::addColumn<QString>("android"); // "none", "bare" or "with key.properties"
    QTest::addColumn<QString>("expected_file");
    QTest::addColumn<bool>("key_properties_found");

    QTest::addRow("nothing saved, nothing found, no android folder") << ""
                                                                     << ""
                                                                     << ""
                                                                     << "none"
                                                                     << "" << false;
    QTest::addRow("scanned keystore when nothing is saved") << ""
                                                            << ""
                                                            << "/keys/upload.jks"
                                                            << "bare"
                                                            << "/keys/upload.jks" << false;
    QTest::addRow("saved file wins over the scanned one") << "/saved/release.jks"
                                                          << "upload"
                                                          << "/keys/upload.jks"
                                                          << "with key.properties"
                                                          << "/saved/release.jks" << true;
    QTest::addRow("saved record without a file falls back to the scan") << ""
                                                                        << "upload"
                                                                        << "/keys/upload.jks"
                                                                        << "with key.properties"
                                                                        << "/keys/upload.jks" << true;
}

void TestDialogsRelease::keystore_initial_fields()
{
    QFETCH(QString, saved_file);
    QFETCH(QString, saved_alias);
    QFETCH(QString, scan_keystore);
    QFETCH(QString, android);
    QFETCH(QString, expected_file);
    QFETCH(bool, key_properties_found);

    QTemporaryDir dir;
    core::SecretStore store(dir.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    core::AppInfo app = _app(dir.filePath(u"shop"_s));
    if (android != u"none"_s) {
        app.android_dir = dir.filePath(u"shop/android"_s);
        QVERIFY(QDir().mkpath(*app.android_dir));
        if (android == u"with key.properties"_s)
            QVERIFY(test::write_file(*app.android_dir + u"/key.properties"_s, "storeFile=x\n"));
    }
    if (!scan_keystore.isEmpty())
        app.keystore_path = scan_keystore;
    if (!saved_file.isEmpty() || !saved_alias.isEmpty())
        store.set_keystore_creds(app.key, u"sp"_s, u"kp"_s, saved_alias, saved_file);

    ui::KeystoreDialog dialog(app, store);
    QCOMPARE(dialog.windowTitle(), u"Keystore — Shop"_s);
    QCOMPARE(dialog.store_file->text(), expected_file);
    QCOMPARE(dialog.alias->text(), saved_alias);
    const bool saved = !saved_file.isEmpty() || !saved_alias.isEmpty();
    QCOMPARE(dialog.store_pw->text(), saved ? u"sp"_s : QString());
    QCOMPARE(dialog.key_pw->text(), saved ? u"kp"_s : QString());
    QVERIFY(!dialog.show_pw->isChecked());
    QCOMPARE(dialog.key_properties_label->text(), key_properties_found ? u"topildi — o'zgartirilmaydi"_s : u"yo'q"_s);
    QVERIFY(dialog.key_properties_label->styleSheet().contains(key_properties_found ? ui::T->ok : ui::T->warn));
}

void TestDialogsRelease::keystore_save_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("store_pw");
    QTest::addColumn<QString>("key_pw");
    QTest::addColumn<QString>("saved_file");
    QTest::addColumn<QString>("saved_alias");

    QTest::addRow("path and alias trimmed, passwords kept as typed") << "  /keys/upload.jks \t"
                                                                     << " upload "
                                                                     << " s p "
                                                                     << "k p  "
                                                                     << "/keys/upload.jks"
                                                                     << "upload";
    QTest::addRow("all fields empty") << ""
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "";
}

void TestDialogsRelease::keystore_save()
{
    QFETCH(QString, file);
    QFETCH(QString, alias);
    QFETCH(QString, store_pw);
    QFETCH(QString, key_pw);
    QFETCH(QString, saved_file);
    QFETCH(QString, saved_alias);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"secrets.bin"_s);
    core::SecretStore store(path, std::make_shared<test::PlainCipher>());
    const core::AppInfo app = _app(dir.filePath(u"shop"_s));
    ui::KeystoreDialog dialog(app, store);
    dialog.show();
    QTest::keyClicks(dialog.store_file, file);
    QTest::keyClicks(dialog.alias, alias);
    QTest::keyClicks(dialog.store_pw, store_pw);
    QTest::keyClicks(dialog.key_pw, key_pw);
    QCOMPARE(dialog.btn_save->text(), u"Saqlash"_s);
    QTest::mouseClick(dialog.btn_save, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Read back from the file, not from the dialog's store's cache.
    core::SecretStore reread(path, std::make_shared<test::PlainCipher>());
    QVERIFY(reread.get(u"keystore:apps/shop"_s).has_value());
    const core::KeystoreCreds creds = reread.keystore_creds(app.key);
    QCOMPARE(creds.store_file, saved_file);
    QCOMPARE(creds.key_alias, saved_alias);
    QCOMPARE(creds.store_password, store_pw);
    QCOMPARE(creds.key_password, key_pw);
}

void TestDialogsRelease::keystore_cancel_saves_nothing()
{
    QTemporaryDir dir;
    core::SecretStore store(dir.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    const core::AppInfo app = _app(dir.filePath(u"shop"_s));
    ui::KeystoreDialog dialog(app, store);
    dialog.show();
    QTest::keyClicks(dialog.alias, u"upload"_s);
    auto* cancel = dialog.findChild<QPushButton*>(u"btn_cancel"_s);
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), u"Bekor"_s);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!store.exists());
    QVERIFY(!store.get(u"keystore:apps/shop"_s).has_value());
}

void TestDialogsRelease::keystore_show_pw_switches_both()
{
    QTemporaryDir dir;
    core::SecretStore store(dir.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    const core::AppInfo app = _app(dir.filePath(u"shop"_s));
    ui::KeystoreDialog dialog(app, store);
    dialog.show();
    QCOMPARE(dialog.store_pw->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.key_pw->echoMode(), QLineEdit::Password);
    _tick(dialog.show_pw);
    QVERIFY(dialog.show_pw->isChecked());
    QCOMPARE(dialog.store_pw->echoMode(), QLineEdit::Normal);
    QCOMPARE(dialog.key_pw->echoMode(), QLineEdit::Normal);
    _tick(dialog.show_pw);
    QCOMPARE(dialog.store_pw->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.key_pw->echoMode(), QLineEdit::Password);
}

void TestDialogsRelease::keystore_pick_file()
{
    QTemporaryDir dir;
    core::SecretStore store(dir.filePath(u"secrets.bin"_s), std::make_shared<test::PlainCipher>());
    core::AppInfo app = _app(dir.filePath(u"shop"_s));
    app.keystore_path = u"/keys/old.jks"_s;
    ui::KeystoreDialog dialog(app, store);
    dialog.show();
    test::PromptRecorder prompts;

    prompts.files = { u"/keys/new.keystore"_s };
    QTest::mouseClick(dialog.btn_pick, Qt::LeftButton);
    QCOMPARE(dialog.store_file->text(), u"/keys/new.keystore"_s);
    QCOMPARE(prompts.file_titles, QStringList { u"Keystore fayli"_s });

    QTest::mouseClick(dialog.btn_pick, Qt::LeftButton); // cancelled
    QCOMPARE(dialog.store_file->text(), u"/keys/new.keystore"_s);
}

void TestDialogsRelease::confirm_variants_data()
{
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<QString>("track");
    QTest::addColumn<bool>("reminder");
    QTest::addColumn<QString>("track_text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("ack_text");

    const QString dry_ack = u"Yuqoridagilarni tekshirdim"_s;
    const QString real_ack = u"Yuqoridagilarni tekshirdim va nashr qilishga roziman"_s;
    QTest::addRow("dry run to production, reminder off")
        << true << "production" << false << "production — Ishlab chiqarish (hamma foydalanuvchi)"
        << "Quruq sinov" << dry_ack;
    QTest::addRow("real upload to production, reminder on")
        << false << "production" << true << "production — Ishlab chiqarish (hamma foydalanuvchi)"
        << "Play'ga yuklash" << real_ack;
    QTest::addRow("real upload to internal, reminder off")
        << false << "internal" << false << "internal — Ichki sinov (eng tez, 100 tester)"
        << "Play'ga yuklash" << real_ack;
    QTest::addRow("dry run to a track without a label, reminder on") << true << "qa-team" << true << "qa-team"
                                                                     << "Quruq sinov" << dry_ack;
}

void TestDialogsRelease::confirm_variants()
{
    QFETCH(bool, dry_run);
    QFETCH(QString, track);
    QFETCH(bool, reminder);
    QFETCH(QString, track_text);
    QFETCH(QString, button);
    QFETCH(QString, ack_text);

    core::Settings settings;
    settings.managed_publishing_reminder = reminder;
    const core::AppInfo app = _app(m_dir.filePath(u"shop"_s));
    ui::ConfirmUploadDialog dialog(
        app, m_dir.filePath(u"app-release.aab"_s), track, _texts(u"Salom"_s, QString(), u"Hello"_s), settings, dry_run);
    QCOMPARE(dialog.windowTitle(), u"Play'ga yuklashni tasdiqlang"_s);

    auto* track_value = dialog.findChild<QLabel*>(u"track_value"_s);
    QVERIFY(track_value);
    QCOMPARE(track_value->text(), track_text);
    const bool production = track == u"production"_s;
    QCOMPARE(track_value->styleSheet().contains(ui::T->err), production);
    QCOMPARE(track_value->styleSheet().contains(u"font-weight: 700"_s), production);

    auto* mode_value = dialog.findChild<QLabel*>(u"mode_value"_s);
    QVERIFY(mode_value);
    QCOMPARE(mode_value->text(), dry_run ? u"QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s : u"HAQIQIY NASHR"_s);
    QVERIFY(mode_value->styleSheet().contains(dry_run ? ui::T->ok : ui::T->warn));

    auto* reminder_label = dialog.findChild<QLabel*>(u"reminder_label"_s);
    QCOMPARE(reminder_label != nullptr, reminder);
    if (reminder_label) {
        QVERIFY(reminder_label->text().startsWith(u"ESLATMA: Play Console'da 'Managed publishing'"_s));
        QVERIFY(reminder_label->styleSheet().contains(ui::T->warn));
    }
    auto* warning = dialog.findChild<QLabel*>(u"production_warning"_s);
    QCOMPARE(warning != nullptr, production && !dry_run);
    if (warning) {
        QCOMPARE(warning->text(),
            u"DIQQAT: production — barcha foydalanuvchilarga chiqadi. Avval internal/alpha'da sinab ko'rishni tavsiya "
            u"qilamiz."_s);
        QVERIFY(warning->styleSheet().contains(ui::T->err));
    }

    QCOMPARE(dialog.ack->text(), ack_text);
    QVERIFY(!dialog.ack->isChecked());
    QCOMPARE(dialog.ok_btn->text(), button);
    QCOMPARE(dialog.ok_btn->property("accent").toBool(), dry_run);
    QCOMPARE(dialog.ok_btn->property("danger").toBool(), !dry_run);
    QVERIFY(!dialog.ok_btn->isEnabled());
}

void TestDialogsRelease::confirm_plan_and_preview_data()
{
    QTest::addColumn<QString>("uz");
    QTest::addColumn<QString>("ru");
    QTest::addColumn<QString>("en");
    QTest::addColumn<bool>("uz_into_ru");
    QTest::addColumn<bool>("uz_too");
    QTest::addColumn<QString>("preview");

    QTest::addRow("all texts empty") << ""
                                     << "  "
                                     << "" << true << true << "(matn yo'q)";
    QTest::addRow("three texts with the default policy")
        << "Salom\nikkinchi qator"
        << "Privet"
        << "Hello" << true << true << "[ru-RU]\nSalom\nikkinchi qator\n\n[uz]\nSalom\nikkinchi qator\n\n[en-US]\nHello";
    QTest::addRow("Uzbek neither in ru-RU nor in its own slot")
        << "Salom"
        << "Privet"
        << "Hello" << false << false << "[ru-RU]\nPrivet\n\n[en-US]\nHello";
}

void TestDialogsRelease::confirm_plan_and_preview()
{
    QFETCH(QString, uz);
    QFETCH(QString, ru);
    QFETCH(QString, en);
    QFETCH(bool, uz_into_ru);
    QFETCH(bool, uz_too);
    QFETCH(QString, preview);

    core::Settings settings;
    settings.uz_into_ru_slot = uz_into_ru;
    settings.send_uz_slot_too = uz_too;
    const core::LocaleTexts texts = _texts(uz, ru, en);
    const core::AppInfo app = _app(m_dir.filePath(u"shop"_s));
    ui::ConfirmUploadDialog dialog(app, m_dir.filePath(u"app-release.aab"_s), u"internal"_s, texts, settings, true);

    const QStringList plan = core::explain_plan(texts, uz_into_ru, settings.primary_slot, uz_too);
    QStringList shown;
    for (QLabel* line : dialog.findChildren<QLabel*>(u"plan_line"_s)) {
        shown << line->text();
        const bool warning = line->text().startsWith(u'!');
        QVERIFY2(line->styleSheet().contains(warning ? ui::T->warn : ui::T->muted), qPrintable(line->text()));
        QVERIFY(line->styleSheet().contains(u"Consolas, monospace"_s));
    }
    QCOMPARE(shown, plan);
    if (uz.isEmpty() && ru.trimmed().isEmpty() && en.isEmpty())
        QCOMPARE(shown, QStringList { u"!  Hech qanday matn yo'q — reliz 'Nima yangi'siz chiqadi"_s });

    auto* box = dialog.findChild<QPlainTextEdit*>(u"preview"_s);
    QVERIFY(box);
    QVERIFY(box->isReadOnly());
    QCOMPARE(box->toPlainText(), preview);
    QCOMPARE(box->maximumHeight(), 140);
}

void TestDialogsRelease::confirm_file_size_data()
{
    QTest::addColumn<qint64>("bytes"); // -1: no file
    QTest::addColumn<QString>("shown");

    QTest::addRow("one and a half MiB") << qint64(1572864) << "app-release.aab  (1.5 MB)";
    QTest::addRow("a few bytes") << qint64(1000) << "app-release.aab  (0.0 MB)";
    QTest::addRow("bundle gone") << qint64(-1) << "app-release.aab  (0.0 MB)";
}

void TestDialogsRelease::confirm_file_size()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    const QString aab = dir.filePath(u"build/app-release.aab"_s);
    if (bytes >= 0)
        QVERIFY(test::write_file(aab, QByteArray(bytes, 'x')));
    const core::AppInfo app = _app(dir.filePath(u"shop"_s));
    ui::ConfirmUploadDialog dialog(app, aab, u"internal"_s, _texts({}, {}, {}), core::Settings(), true);
    auto* file_label = dialog.findChild<QLabel*>(u"file_label"_s);
    QVERIFY(file_label);
    QCOMPARE(file_label->text(), shown);
    auto* path_label = dialog.findChild<QLabel*>(u"path_label"_s);
    QVERIFY(path_label);
    QCOMPARE(path_label->text(), QDir::toNativeSeparators(aab));
    QVERIFY(path_label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void TestDialogsRelease::confirm_ack_enables_ok()
{
    const core::AppInfo app = _app(m_dir.filePath(u"shop"_s));
    ui::ConfirmUploadDialog dialog(
        app, m_dir.filePath(u"app-release.aab"_s), u"production"_s, _texts({}, {}, {}), core::Settings(), false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QTest::mouseClick(dialog.ok_btn, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // Closed, it says why.
    const QString why = u"Avval «Yuqoridagilarni tekshirdim va nashr qilishga roziman» belgisini qo'ying."_s;
    QCOMPARE(dialog.ok_btn->toolTip(), why);
    _tick(dialog.ack);
    QVERIFY(dialog.ok_btn->isEnabled());
    QCOMPARE(dialog.ok_btn->toolTip(), QString());
    _tick(dialog.ack);
    QVERIFY(!dialog.ok_btn->isEnabled());
    QCOMPARE(dialog.ok_btn->toolTip(), why);

    _tick(dialog.ack);
    QTest::mouseClick(dialog.ok_btn, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestDialogsRelease::confirm_shows_project_texts_literally()
{
    core::AppInfo app = _app(m_dir.filePath(u"shop"_s));
    app.name = u"<b>Shop</b> &amp; Co"_s;
    app.application_id = u"uz.<i>shop</i>"_s;
    app.version_name = u"1.0<br>%2"_s;
    const QString aab = m_dir.filePath(u"a<b>c.aab"_s);
    ui::ConfirmUploadDialog dialog(
        app, aab, u"internal"_s, _texts(u"<ul><li>Yangi</li></ul>"_s, {}, {}), core::Settings(), true);

    for (const QString& text : { app.name, app.application_id, u"1.0<br>%2 (versionCode 14)"_s,
             u"a<b>c.aab  (0.0 MB)"_s, QDir::toNativeSeparators(aab) }) {
        QLabel* label = _label_with(dialog, text);
        QVERIFY2(label, qPrintable(text));
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    const auto plan = dialog.findChildren<QLabel*>(u"plan_line"_s);
    QVERIFY(!plan.isEmpty());
    for (QLabel* line : plan)
        QCOMPARE(line->textFormat(), Qt::PlainText);
}

FERROWICK_UI_TEST_MAIN(TestDialogsRelease)
#include "test_dialogs_release.moc"

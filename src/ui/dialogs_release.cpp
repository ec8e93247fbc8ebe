// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "core/release.h"
#include "ui/dialogs_p.h"
#include "ui/guard.h"

#include "ui/theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

// Everything these dialogs show comes from a project, a bundle or the settings: never markup.
QLabel* _plain_label(const QString& text, const QString& style = {})
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QLabel* _plain_info(const QString& text, const QString& colour)
{
    QLabel* label = info_label(text, colour);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFont _monospace(int point_size)
{
    QFont font(u"Consolas"_s, point_size);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

QString _size_mb(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return u"0.0"_s;
    return QString::number(static_cast<double>(info.size()) / 1048576.0, 'f', 1);
}

QString _preview_text(const core::ReleaseNotes& notes)
{
    if (notes.isEmpty())
        return u"(matn yo'q)"_s;
    QStringList parts;
    for (const auto& note : notes)
        parts << u"[%1]\n%2"_s.arg(note.language, note.text);
    return parts.join(u"\n\n"_s);
}

} // namespace

KeystoreDialog::KeystoreDialog(const core::AppInfo& app, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_store(store)
{
    setWindowTitle(u"Keystore — "_s + app.name);
    setMinimumWidth(620);
    const core::KeystoreCreds creds = store.keystore_creds(app.key);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_plain_info(u"Bu ma'lumotlar "_s + dialogs_detail::_sealing_text(&store.cipher())
            + u" shifrlanib faqat shu kompyuterda saqlanadi. "
              u"Repoga yozilmaydi.\n"
              u"Agar loyihada android/key.properties bo'lmasa, build vaqtida shu qiymatlardan "
              u"vaqtincha yaratiladi va build tugagach o'chiriladi."_s,
        T->muted));

    auto* form = new QFormLayout;
    layout->addLayout(form);

    const bool has_key_properties
        = app.android_dir && QFileInfo(QDir(*app.android_dir).filePath(u"key.properties"_s)).exists();
    key_properties_label = has_key_properties
        ? _plain_label(u"topildi — o'zgartirilmaydi"_s, u"color: %1;"_s.arg(T->ok))
        : _plain_label(u"yo'q"_s, u"color: %1;"_s.arg(T->warn));
    key_properties_label->setObjectName(u"key_properties_label"_s);
    form->addRow(u"key.properties:"_s, key_properties_label);

    store_file = new QLineEdit(creds.store_file.isEmpty() ? app.keystore_path.value_or(QString()) : creds.store_file);
    store_file->setObjectName(u"store_file"_s);
    btn_pick = dialogs_detail::_dots_button(u"btn_pick"_s);
    auto* file_row = new QHBoxLayout;
    file_row->setContentsMargins(0, 0, 0, 0);
    file_row->addWidget(store_file, 1);
    file_row->addWidget(btn_pick);
    form->addRow(u"Keystore fayli:"_s, file_row);

    alias = new QLineEdit(creds.key_alias);
    alias->setObjectName(u"alias"_s);
    form->addRow(u"keyAlias:"_s, alias);

    store_pw = new QLineEdit(creds.store_password);
    store_pw->setObjectName(u"store_pw"_s);
    store_pw->setEchoMode(QLineEdit::Password);
    form->addRow(u"storePassword:"_s, store_pw);

    key_pw = new QLineEdit(creds.key_password);
    key_pw->setObjectName(u"key_pw"_s);
    key_pw->setEchoMode(QLineEdit::Password);
    form->addRow(u"keyPassword:"_s, key_pw);

    show_pw = new QCheckBox(u"Parollarni ko'rsatish"_s);
    show_pw->setObjectName(u"show_pw"_s);
    form->addRow(QString(), show_pw);

    const auto row
        = dialogs_detail::_ok_cancel(QDialogButtonBox::Save, u"Saqlash"_s, u"btn_save"_s, u"Bekor"_s, u"btn_cancel"_s);
    QDialogButtonBox* buttons = row.box;
    btn_save = row.ok;
    layout->addWidget(buttons);

    connect(show_pw, &QCheckBox::toggled, this, [this](bool shown) {
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        store_pw->setEchoMode(mode);
        key_pw->setEchoMode(mode);
    });
    connect(btn_pick, &QPushButton::clicked, this, [this] {
        const QString path
            = _pick_file(this, u"Keystore fayli"_s, u"Keystore (*.jks *.keystore);;Hammasi (*)"_s, store_file->text());
        if (!path.isEmpty())
            store_file->setText(path);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, guarded("Keystore saqlash", [this] { _save(); }));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void KeystoreDialog::_save()
{
    // Sealing the file goes to the keyring, which may ask the desktop to unlock it first.
    const dialogs_detail::_BusyCursor busy;
    m_store.set_keystore_creds(
        m_app.key, store_pw->text(), key_pw->text(), alias->text().trimmed(), store_file->text().trimmed());
    accept();
}

ConfirmUploadDialog::ConfirmUploadDialog(const core::AppInfo& app, const QString& aab_path, const QString& track,
    const core::LocaleTexts& notes, const core::Settings& settings, bool dry_run, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(u"Play'ga yuklashni tasdiqlang"_s);
    setMinimumWidth(700);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* heading = _plain_label(
        u"Yuklashdan oldin tekshiring"_s, u"font-size: 17px; font-weight: 700; color: %1;"_s.arg(T->accent));
    heading->setObjectName(u"heading"_s);
    layout->addWidget(heading);

    auto* release_box = new QGroupBox(u"Reliz"_s);
    auto* form = new QFormLayout(release_box);
    form->addRow(u"Ilova:"_s, _plain_label(app.name));
    form->addRow(u"applicationId:"_s, _plain_label(app.application_id));
    form->addRow(
        u"Versiya:"_s, _plain_label(u"%1 (versionCode %2)"_s.arg(app.version_name, QString::number(app.version_code))));
    auto* file_label = _plain_label(u"%1  (%2 MB)"_s.arg(QFileInfo(aab_path).fileName(), _size_mb(aab_path)));
    file_label->setObjectName(u"file_label"_s);
    form->addRow(u"Fayl:"_s, file_label);
    auto* path_label = _plain_label(QDir::toNativeSeparators(aab_path), u"color: %1; font-size: 11px;"_s.arg(T->muted));
    path_label->setObjectName(u"path_label"_s);
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), path_label);

    const QString label = core::track_label(track);
    const bool production = track == u"production"_s;
    auto* track_value = _plain_label(
        label.isEmpty() ? track : label, production ? u"color: %1; font-weight: 700;"_s.arg(T->err) : QString());
    track_value->setObjectName(u"track_value"_s);
    form->addRow(u"Track:"_s, track_value);

    auto* mode_value = dry_run
        ? _plain_label(u"QURUQ REJIM — Play'ga NASHR QILINMAYDI"_s, u"color: %1; font-weight: 700;"_s.arg(T->ok))
        : _plain_label(u"HAQIQIY NASHR"_s, u"color: %1; font-weight: 700;"_s.arg(T->warn));
    mode_value->setObjectName(u"mode_value"_s);
    form->addRow(u"Rejim:"_s, mode_value);
    layout->addWidget(release_box);

    auto* notes_box = new QGroupBox(u"«Nima yangi» — qaysi Play slotiga nima ketadi"_s);
    auto* notes_layout = new QVBoxLayout(notes_box);
    const QStringList plan
        = core::explain_plan(notes, settings.uz_into_ru_slot, settings.primary_slot, settings.send_uz_slot_too);
    for (const QString& line : plan) {
        const QString colour = line.startsWith(u'!') ? T->warn : T->muted;
        auto* line_label
            = _plain_label(line, u"color: %1; font-family: Consolas, monospace; font-size: 12px;"_s.arg(colour));
        line_label->setObjectName(u"plan_line"_s);
        line_label->setWordWrap(true);
        notes_layout->addWidget(line_label);
    }
    auto* preview = new QPlainTextEdit;
    preview->setObjectName(u"preview"_s);
    preview->setReadOnly(true);
    preview->setMaximumHeight(140);
    preview->setFont(_monospace(10));
    preview->setPlainText(_preview_text(core::release_notes_for(notes, settings)));
    notes_layout->addWidget(preview);
    layout->addWidget(notes_box);

    const auto end
        = dialogs_detail::_confirm_end(this, layout, settings.managed_publishing_reminder, {}, production, dry_run);
    ack = end.ack;
    ok_btn = end.ok;
}

namespace dialogs_detail {

_ConfirmEnd _confirm_end(
    QDialog* dialog, QBoxLayout* layout, bool reminder, const QString& staged_note, bool production, bool dry_run)
{
    if (reminder) {
        auto* label = info_label(u"ESLATMA: Play Console'da 'Managed publishing' yoqilgan bo'lsa, yuklangan reliz "
                                 u"avtomatik chiqmaydi — Console'da qo'lda 'Publish' bosishingiz kerak."_s,
            T->warn);
        label->setObjectName(u"reminder_label"_s);
        layout->addWidget(label);
    }
    if (!staged_note.isEmpty()) {
        auto* staged = info_label(staged_note, T->warn);
        staged->setObjectName(u"staged_note"_s);
        layout->addWidget(staged);
    }
    if (production && !dry_run) {
        auto* warning = info_label(u"DIQQAT: production — barcha foydalanuvchilarga chiqadi. Avval internal/alpha'da "
                                   u"sinab ko'rishni tavsiya qilamiz."_s,
            T->err);
        warning->setObjectName(u"production_warning"_s);
        layout->addWidget(warning);
    }

    auto* ack = new QCheckBox(
        dry_run ? u"Yuqoridagilarni tekshirdim"_s : u"Yuqoridagilarni tekshirdim va nashr qilishga roziman"_s);
    ack->setObjectName(u"ack"_s);
    layout->addWidget(ack);
    const auto row = _ok_cancel(QDialogButtonBox::Ok, dry_run ? u"Quruq sinov"_s : u"Play'ga yuklash"_s, u"ok_btn"_s,
        u"Bekor"_s, u"btn_cancel"_s);
    row.ok->setProperty(dry_run ? "accent" : "danger", true);
    row.ok->setEnabled(false);
    // Closed until the tick, and saying so.
    const QString why = u"Avval «%1» belgisini qo'ying."_s.arg(ack->text());
    row.ok->setToolTip(why);
    layout->addWidget(row.box);
    QObject::connect(ack, &QCheckBox::toggled, row.ok, [ok = row.ok, why](bool on) {
        ok->setEnabled(on);
        ok->setToolTip(on ? QString() : why);
    });
    QObject::connect(row.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(row.box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return { ack, row.ok };
}

} // namespace dialogs_detail

} // namespace ferrowick::ui

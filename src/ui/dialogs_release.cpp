// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "core/release/release_flow.h"
#include "ui/dialogs_p.h"
#include "ui/guard.h"
#include "ui/prompt.h"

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
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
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
    : ConfirmUploadDialog(
          [&] {
              core::UploadRequest request(app);
              request.aab_path = aab_path;
              request.track = track;
              request.notes = notes;
              request.dry_run = dry_run;
              return core::upload_plan(request, settings);
          }(),
          parent)
{ }

ConfirmUploadDialog::ConfirmUploadDialog(const core::ConfirmPlan& plan, QWidget* parent)
    : QDialog(parent)
    , m_plan(plan)
{
    setWindowTitle(plan.window_title);
    setMinimumWidth(700);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* heading
        = _plain_label(plan.heading, u"font-size: 17px; font-weight: 700; color: %1;"_s.arg(T->accent));
    heading->setObjectName(u"heading"_s);
    layout->addWidget(heading);

    auto* release_box = new QGroupBox(plan.form_title);
    auto* box_layout = new QVBoxLayout(release_box);
    auto* form = new QFormLayout;
    box_layout->addLayout(form);
    // The name and priority, the user's to change: a row of their own under the form, whose rows
    // QFormLayout would squeeze to a label's height.
    QHBoxLayout* edit_row = nullptr;
    for (const core::PlanField& field : plan.fields) {
        // An upload's name and priority are the user's to change here.
        // One row for both, so that the dialog still fits a short screen.
        if (plan.upload && field.name == u"release_name_value"_s) {
            name_edit = new QLineEdit(plan.upload->release_name);
            name_edit->setObjectName(field.name);
            // Left empty, the release goes by the name the plan gives it.
            name_edit->setPlaceholderText(field.value);
            priority_spin = new QSpinBox;
            priority_spin->setObjectName(u"priority_value"_s);
            priority_spin->setRange(core::MIN_UPDATE_PRIORITY - 1, core::MAX_UPDATE_PRIORITY);
            priority_spin->setSpecialValueText(u"standart (0)"_s);
            priority_spin->setValue(plan.upload->update_priority.value_or(core::MIN_UPDATE_PRIORITY - 1));
            priority_spin->setToolTip(u"Ilova ichidagi yangilanish ustuvorligi (inAppUpdatePriority): 0 — past, "
                                      u"5 — eng yuqori; standart qiymat yuborilmaydi."_s);
            edit_row = new QHBoxLayout;
            edit_row->addWidget(new QLabel(field.label));
            edit_row->addWidget(name_edit, 1);
            edit_row->addWidget(new QLabel(u"Ustuvorlik:"_s));
            edit_row->addWidget(priority_spin);
            continue;
        }
        if (plan.upload && field.name == u"priority_value"_s)
            continue;
        QString style;
        const QString colour = dialogs_detail::_tone_colour(field.tone);
        if (!colour.isEmpty())
            style += u"color: %1;"_s.arg(colour);
        if (field.strong)
            style += u" font-weight: 700;"_s;
        // The line under a row (the bundle's full path) is small and can be copied.
        if (field.label.isEmpty())
            style += u" font-size: 11px;"_s;
        auto* value = _plain_label(field.value, style.trimmed());
        value->setObjectName(field.name);
        if (field.label.isEmpty())
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(field.label, value);
    }
    if (edit_row)
        box_layout->addLayout(edit_row);
    layout->addWidget(release_box);

    if (!plan.slots_title.isEmpty()) {
        auto* notes_box = new QGroupBox(plan.slots_title);
        auto* notes_layout = new QVBoxLayout(notes_box);
        for (const QString& line : plan.slot_lines) {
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
        // Squeezed by a short screen it still shows a few lines of what is sent.
        preview->setMinimumHeight(84);
        preview->setFont(_monospace(10));
        preview->setPlainText(_preview_text(plan.slot_texts));
        notes_layout->addWidget(preview);
        layout->addWidget(notes_box);
    }

    const auto end = dialogs_detail::_confirm_end(this, layout, plan);
    ack = end.ack;
    ok_btn = end.ok;

    // The word-wrapped notes make the height depend on the width, and Qt would open the dialog
    // at a height that squeezes the release's rows into each other.
    const int width = std::max(minimumWidth(), sizeHint().width());
    int height = layout->totalHeightForWidth(width);
    if (const QScreen* where = screen())
        height = std::min(height, where->availableGeometry().height() - 40);
    resize(width, height);
}

core::ConfirmPlan ConfirmUploadDialog::plan() const
{
    core::ConfirmPlan out = m_plan;
    if (out.upload && name_edit)
        out.upload->release_name = name_edit->text().trimmed();
    if (out.upload && priority_spin)
        out.upload->update_priority = priority_spin->value() < core::MIN_UPDATE_PRIORITY
            ? std::nullopt
            : std::optional(priority_spin->value());
    return out;
}

namespace dialogs_detail {

QString _tone_colour(core::Tone tone)
{
    switch (tone) {
    case core::Tone::Plain:
        return {};
    case core::Tone::Muted:
        return T->muted;
    case core::Tone::Good:
        return T->ok;
    case core::Tone::Warn:
        return T->warn;
    case core::Tone::Danger:
        return T->err;
    }
    return {};
}

bool _take_offer(QWidget* parent, const core::FlowOffer& offer)
{
    QMessageBox box(QMessageBox::Question, offer.title, offer.text, QMessageBox::NoButton, parent);
    QPushButton* again = box.addButton(offer.button, QMessageBox::AcceptRole);
    again->setObjectName(u"offer_btn"_s);
    box.addButton(u"Yopish"_s, QMessageBox::RejectRole);
    prompt::exec(box);
    return box.clickedButton() == again;
}

_ConfirmEnd _confirm_end(QDialog* dialog, QBoxLayout* layout, const core::ConfirmPlan& plan)
{
    for (const core::PlanNote& note : plan.notes) {
        auto* label = info_label(note.text, _tone_colour(note.tone));
        label->setTextFormat(Qt::PlainText);
        switch (note.kind) {
        case core::PlanNote::Kind::Reminder:
            label->setObjectName(u"reminder_label"_s);
            break;
        case core::PlanNote::Kind::Staged:
            label->setObjectName(u"staged_note"_s);
            break;
        case core::PlanNote::Kind::Production:
            label->setObjectName(u"production_warning"_s);
            break;
        case core::PlanNote::Kind::RealChange:
            label->setObjectName(u"real_warning"_s);
            break;
        }
        layout->addWidget(label);
    }

    auto* ack = new QCheckBox(plan.agreement);
    ack->setObjectName(u"ack"_s);
    layout->addWidget(ack);
    const auto row = _ok_cancel(QDialogButtonBox::Ok, plan.ok_text, u"ok_btn"_s, u"Bekor"_s, u"btn_cancel"_s);
    row.ok->setProperty(plan.dry_run ? "accent" : "danger", true);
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

// SPDX-License-Identifier: MIT
#include "ui/dialogs.h"

#include "ui/dialogs_p.h"

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/wipe.h"
#include "ui/guard.h"
#include "ui/prompt.h"
#include "ui/theme.h"
#include "version.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

// The wizard's first offer: the stored folder where it exists (the default names a folder of the
// original developer's machine), otherwise where a user keeps their own files.
QString _first_workspace(const QString& stored)
{
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return QDir::toNativeSeparators(stored);
#ifdef Q_OS_WIN
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QDir::toNativeSeparators(documents);
#endif
    return QDir::toNativeSeparators(QDir::homePath());
}

const QString SA_TITLE = u"Service account JSON"_s;
const QString SA_FILTER = u"JSON (*.json)"_s;
const QString NOT_CONFIGURED = u"sozlanmagan"_s;

QString _app_name()
{
    return QString::fromUtf8(APP_NAME);
}

QString _message(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QApplication* _app()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

void _set_status(QLabel* label, const QString& text, const QString& colour)
{
    label->setText(text);
    label->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(colour));
}

// The settings' service-account label. An e-mail stays on one line; the store's error wraps.
void _set_account(QLabel* label, const QString& text, const QString& colour)
{
    label->setWordWrap(text.contains(u' '));
    label->setText(text);
    label->setStyleSheet(u"color: %1;"_s.arg(colour));
}

// The main window re-applies the colours it set itself; any other parent has nothing to do.
void _refresh_theme_of(QObject* window)
{
    if (!window || window->metaObject()->indexOfMethod("refresh_theme()") < 0)
        return;
    QMetaObject::invokeMethod(window, "refresh_theme", Qt::DirectConnection);
}

// The text of a service-account key file; throws FileError when it cannot be read as UTF-8.
QString _read_key_file(const QString& path)
{
    std::optional<QByteArray> bytes = core::read_file(path);
    if (!bytes)
        throw core::FileError(QString(u"Faylni o'qib bo'lmadi: "_s + QDir::toNativeSeparators(path)).toStdString());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    core::wipe(*bytes);
    if (decoder.hasError())
        throw core::FileError(QString(u"Fayl UTF-8 matni emas: "_s + QDir::toNativeSeparators(path)).toStdString());
    return text;
}

// The store's error when its file cannot be opened.
std::optional<QString> _open_error(const core::SecretStore& store)
{
    try {
        store.keys();
    } catch (const core::CipherError& error) {
        return _message(error);
    } catch (const core::FileError& error) {
        // A file that is there but cannot be read (its rights, a disk fault) is as lost.
        return _message(error);
    }
    return std::nullopt;
}

// Makes a change to the secret store. A file that cannot be opened (sealed by another user or
// computer, damaged, its keyring key gone) would refuse every change for good, so the user may
// start a new file: the old one is renamed beside it, never deleted, and the change is made on
// the new one. Returns the store's error when the user keeps the old file; other errors throw.
std::optional<QString> _change_secrets(QWidget* parent, core::SecretStore& store, const std::function<void()>& change)
{
    // The keyring may ask the desktop to unlock it first: the busy cursor meanwhile.
    const auto busy_change = [&change] {
        const dialogs_detail::_BusyCursor busy;
        change();
    };
    std::optional<QString> unreadable;
    try {
        busy_change();
        return std::nullopt;
    } catch (const std::exception&) {
        unreadable = _open_error(store);
        // The file opens: sealing failed, and a new file would fail the same way.
        if (!unreadable)
            throw;
    }
    const QString question
        = u"%1\n\nYangi sirlar fayli boshlansinmi? Eski fayl o'chirilmaydi: u yonida vaqt "
          u"belgili nom bilan (%2.YYYYMMDD-HHMMSS.bad) saqlab qo'yiladi. So'ng service account "
          u"kaliti va keystore parollarini qaytadan kiritasiz."_s.arg(*unreadable, QFileInfo(store.path()).fileName());
    if (!prompt::question(parent, u"Sirlar fayli"_s, question))
        return unreadable;
    store.set_aside();
    busy_change();
    return std::nullopt;
}

QWidget* _row(QWidget* stretching, const QList<QWidget*>& after)
{
    auto* row = new QWidget;
    // A plain widget would paint the window background over the group's panel colour.
    row->setObjectName(u"row"_s);
    row->setStyleSheet(u"QWidget#row { background: transparent; }"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stretching, 1);
    for (QWidget* widget : after)
        layout->addWidget(widget);
    return row;
}

int _height_for_width(const QWidget* widget, int width)
{
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

// A window's first size ignores how tall its word-wrapped labels grow at its width, so long
// hints would be squeezed or cut off; on show the dialog grows to fit them, within the screen.
// Inside a scroll area, what a small screen cannot hold scrolls.
class FitWrappedText : public QObject {
public:
    FitWrappedText(QDialog* dialog, QScrollArea* area)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_area(area)
    { }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show)
            _fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void _fit() const
    {
        int width = m_dialog->width();
        int height = 0;
        if (m_area && m_area->widget()) {
            // Only the height scrolls: the area is as wide as its content needs, with room for
            // the scroll bar, which is known only now that the stylesheet has polished it.
            QWidget* content = m_area->widget();
            const int around_width = m_dialog->width() - m_area->width();
            const int around_height = m_dialog->height() - m_area->height();
            const int frame = 2 * m_area->frameWidth();
            m_area->setMinimumWidth(
                content->minimumSizeHint().width() + m_area->verticalScrollBar()->sizeHint().width() + frame);
            m_dialog->setMinimumWidth(std::max(m_dialog->minimumWidth(), around_width + m_area->minimumWidth()));
            width = std::max(width, m_dialog->minimumWidth());
            // The area's own size hint is capped.
            height = around_height + frame + _height_for_width(content, width - around_width - frame);
        } else if (m_dialog->layout()) {
            height = m_dialog->layout()->totalHeightForWidth(width);
        }
        if (const QScreen* screen = m_dialog->screen()) {
            const QRect available = screen->availableGeometry();
            const QSize frame = m_dialog->frameGeometry().size() - m_dialog->size();
            width = std::min(width, available.width() - frame.width());
            height = std::min(height, available.height() - frame.height());
        }
        if (width > m_dialog->width() || height > m_dialog->height())
            m_dialog->resize(std::max(width, m_dialog->width()), std::max(height, m_dialog->height()));
    }

    QDialog* m_dialog;
    QScrollArea* m_area;
};

void _fit_wrapped_text(QDialog* dialog, QScrollArea* area = nullptr)
{
    dialog->installEventFilter(new FitWrappedText(dialog, area));
}

} // namespace

namespace dialogs_detail {

QString _sealing_text(const core::Cipher* cipher)
{
    const QString name = cipher ? cipher->name() : QString();
#ifdef Q_OS_WIN
    if (!cipher || name == u"dpapi"_s)
        return u"Windows DPAPI bilan"_s;
    if (name == u"keyring"_s)
        return u"Windows Credential Manager'dagi kalit bilan (AES-256-GCM)"_s;
#elif defined(Q_OS_DARWIN)
    if (!cipher || name == u"keyring"_s)
        return u"macOS Keychain'dagi kalit bilan (AES-256-GCM)"_s;
#else
    if (!cipher || name == u"keyring"_s)
        return u"tizimning kalitlar omboridagi (Secret Service) kalit bilan (AES-256-GCM)"_s;
#endif
    return u"\"%1\" usulida"_s.arg(name);
}

QPushButton* _dots_button(const QString& object_name)
{
    auto* button = new QPushButton(u"..."_s);
    button->setObjectName(object_name);
    button->setFixedWidth(34);
    button->setStyleSheet(u"padding-left: 0; padding-right: 0;"_s);
    return button;
}

_ButtonRow _ok_cancel(QDialogButtonBox::StandardButton ok_kind, const QString& ok_text, const QString& ok_name,
    const QString& cancel_text, const QString& cancel_name)
{
    _ButtonRow row;
    row.box = new QDialogButtonBox(ok_kind | QDialogButtonBox::Cancel);
    row.ok = row.box->button(ok_kind);
    row.ok->setText(ok_text);
    row.ok->setObjectName(ok_name);
    row.cancel = row.box->button(QDialogButtonBox::Cancel);
    row.cancel->setText(cancel_text);
    row.cancel->setObjectName(cancel_name);
    return row;
}

} // namespace dialogs_detail

QLabel* info_label(const QString& text, const std::optional<QString>& colour)
{
    auto* label = new QLabel(text);
    // Hints may carry paths and server texts: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(colour.value_or(T->muted)));
    return label;
}

QString _pick_dir(QWidget* parent, const QString& title, const QString& current)
{
    return prompt::existing_dir(parent, title, current);
}

QString _pick_file(QWidget* parent, const QString& title, const QString& filter, const QString& current)
{
    return prompt::open_file(parent, title, filter, current);
}

SetupWizard::SetupWizard(core::Settings& settings, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_store(store)
{
    setWindowTitle(_app_name() + u" — birinchi sozlash"_s);
    setMinimumWidth(620);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* heading = new QLabel(u"%1 v%2 ga xush kelibsiz"_s.arg(_app_name(), QString::fromUtf8(APP_VERSION)));
    heading->setStyleSheet(u"font-size: 18px; font-weight: 700; color: %1;"_s.arg(T->accent));
    layout->addWidget(heading);
    layout->addWidget(info_label(
        u"Bu vosita Flutter/Expo ilovalaringizni qurib Google Play'ga yuklaydi. Boshlash uchun ikki narsa kerak: "
        u"ish-makon papkasi va Google Play service account kaliti.\n\nSirlar shifrlangan holda faqat shu "
        u"kompyuterda saqlanadi (%1) — hech qayerga yuborilmaydi."_s.arg(
            QDir::toNativeSeparators(core::app_data_dir()))));

    auto* workspace_box = new QGroupBox(u"1. Ish-makon papkasi"_s);
    auto* workspace_layout = new QVBoxLayout(workspace_box);
    workspace_edit = new QLineEdit(_first_workspace(m_settings.workspace_dir));
    workspace_edit->setObjectName(u"workspace_edit"_s);
    btn_pick_workspace = new QPushButton(u"Tanlash..."_s);
    btn_pick_workspace->setObjectName(u"btn_pick_workspace"_s);
    workspace_layout->addWidget(_row(workspace_edit, { btn_pick_workspace }));
    workspace_layout->addWidget(info_label(u"Loyihalaringiz turgan papka. Ichidagi Flutter (pubspec.yaml + android/) "
                                           u"va Expo loyihalari avtomatik topiladi."_s));
    layout->addWidget(workspace_box);

    auto* sa_box = new QGroupBox(u"2. Google Play service account (JSON kaliti)"_s);
    auto* sa_layout = new QVBoxLayout(sa_box);
    sa_edit = new QLineEdit;
    sa_edit->setObjectName(u"sa_edit"_s);
    sa_edit->setReadOnly(true);
    sa_edit->setPlaceholderText(u"service-account.json faylini tanlang"_s);
    btn_pick_sa = new QPushButton(u"JSON tanlash..."_s);
    btn_pick_sa->setObjectName(u"btn_pick_sa"_s);
    sa_layout->addWidget(_row(sa_edit, { btn_pick_sa }));
    sa_status = info_label(QString());
    sa_status->setObjectName(u"sa_status"_s);
    sa_layout->addWidget(sa_status);
    sa_layout->addWidget(info_label(
        u"Google Cloud Console > Service Accounts > kalit yarating (JSON). So'ng Play Console > Users and "
        u"permissions'da shu hisobga ilovaga ruxsat bering (Release manager).\nMUHIM: fayl mazmuni shifrlanib "
        u"saqlanadi; faylning o'zini keyin xavfsiz joyga olib qo'ysangiz ham bo'ladi."_s));
    layout->addWidget(sa_box);

    // A secret file that cannot be opened must not keep the wizard from opening: the error is
    // shown, and picking a key offers a new file.
    try {
        if (m_store.has_service_account())
            _set_status(
                sa_status, u"Allaqachon saqlangan: "_s + m_store.service_account_email().value_or(QString()), T->ok);
    } catch (const core::CipherError& error) {
        _set_status(sa_status, u"Xato: "_s + _message(error), T->err);
    } catch (const core::FileError& error) {
        _set_status(sa_status, u"Xato: "_s + _message(error), T->err);
    }

    const auto [buttons, start, later] = dialogs_detail::_ok_cancel(
        QDialogButtonBox::Ok, u"Boshlash"_s, u"btn_start"_s, u"Keyinroq"_s, u"btn_later"_s);
    btn_start = start;
    btn_later = later;
    btn_start->setProperty("accent", true);
    layout->addWidget(buttons);

    connect(btn_pick_workspace, &QPushButton::clicked, this, [this] {
        const QString folder = _pick_dir(this, u"Ish-makon papkasi"_s, workspace_edit->text());
        if (!folder.isEmpty())
            workspace_edit->setText(folder);
    });
    connect(btn_pick_sa, &QPushButton::clicked, this, guarded("Service account kaliti", [this] { _pick_sa(); }));
    _fit_wrapped_text(this);
    connect(btn_start, &QPushButton::clicked, this, guarded("Boshlash", [this] { _start(); }));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void SetupWizard::_pick_sa()
{
    const QString path = _pick_file(this, SA_TITLE, SA_FILTER);
    if (path.isEmpty())
        return;
    try {
        const QString text = _read_key_file(path);
        if (const auto refused = _change_secrets(this, m_store, [&] { m_store.set_service_account(text); })) {
            _set_status(sa_status, u"Xato: "_s + *refused, T->err);
            return;
        }
    } catch (const std::exception& error) {
        _set_status(sa_status, u"Xato: "_s + _message(error), T->err);
        return;
    }
    sa_edit->setText(path);
    _set_status(sa_status, u"Saqlandi (shifrlangan): "_s + m_store.service_account_email().value_or(QString()), T->ok);
}

void SetupWizard::_start()
{
    const QString folder = workspace_edit->text().trimmed();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        prompt::warning(this, u"Ish-makon"_s, u"Mavjud papkani tanlang."_s);
        return;
    }
    m_settings.workspace_dir = folder;
    m_settings.setup_done = true;
    moved_aside = m_settings.save();
    accept();
}

SettingsDialog::SettingsDialog(core::Settings& settings, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_store(store)
    , m_opening_theme(settings.theme)
{
    setWindowTitle(u"Sozlamalar"_s);
    setMinimumWidth(700);
    // The groups are taller than a 900-pixel screen holds with the stylesheet's paddings.
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* look_box = new QGroupBox(u"Ko'rinish"_s);
    auto* look_form = new QFormLayout(look_box);
    theme_combo = new QComboBox;
    theme_combo->setObjectName(u"theme_combo"_s);
    for (const char* mode : MODES)
        theme_combo->addItem(mode_label(QLatin1String(mode)), QString::fromLatin1(mode));
    const int theme_index = theme_combo->findData(m_settings.theme);
    theme_combo->setCurrentIndex(theme_index >= 0 ? theme_index : theme_combo->findData(u"light"_s));
    look_form->addRow(u"Mavzu:"_s, theme_combo);
    look_form->addRow(info_label(u"Light (och) va Dark (to'q) — ikkalasi ham bor. Tanlov saqlanadi va keyingi "
                                 u"ochilishda esda qoladi. 'Tizim sozlamasiga ergashish' Windows'ning ilova "
                                 u"rejimiga qarab avtomatik tanlaydi."_s));
    layout->addWidget(look_box);

    const auto path_row = [this](QLineEdit*& edit, const QString& name, const QString& value, const QString& title,
                              bool folder, const QString& filter = u"Hammasi (*)"_s) {
        edit = new QLineEdit(value);
        edit->setObjectName(name);
        // "flutter_edit" -> "btn_pick_flutter"
        QPushButton* button = dialogs_detail::_dots_button(u"btn_pick_"_s + name.chopped(5));
        QLineEdit* target = edit;
        connect(button, &QPushButton::clicked, this, [this, target, title, folder, filter] {
            const QString chosen
                = folder ? _pick_dir(this, title, target->text()) : _pick_file(this, title, filter, target->text());
            if (!chosen.isEmpty())
                target->setText(chosen);
        });
        return _row(edit, { button });
    };
    auto* paths_box = new QGroupBox(u"Yo'llar"_s);
    auto* paths_form = new QFormLayout(paths_box);
    paths_form->addRow(u"Ish-makon:"_s,
        path_row(workspace_edit, u"workspace_edit"_s, m_settings.workspace_dir, u"Ish-makon papkasi"_s, true));
    paths_form->addRow(u"Flutter (ixtiyoriy):"_s,
        path_row(flutter_edit, u"flutter_edit"_s, m_settings.flutter_bin, u"flutter.bat"_s, false,
            u"flutter.bat (*.bat);;Hammasi (*)"_s));
    paths_form->addRow(u"JAVA_HOME (ixtiyoriy):"_s,
        path_row(java_edit, u"java_edit"_s, m_settings.java_home, u"JAVA_HOME papkasi"_s, true));
    depth_spin = new QSpinBox;
    depth_spin->setObjectName(u"depth_spin"_s);
    depth_spin->setRange(1, 8);
    depth_spin->setValue(m_settings.scan_depth);
    paths_form->addRow(u"Skaner chuqurligi:"_s, depth_spin);
    layout->addWidget(paths_box);

    auto* play_box = new QGroupBox(u"Google Play"_s);
    auto* play_form = new QFormLayout(play_box);
    sa_label = new QLabel;
    sa_label->setObjectName(u"sa_label"_s);
    sa_label->setTextFormat(Qt::PlainText);
    // As in the wizard: an unopenable secret file is shown, and a change offers a new file.
    try {
        const std::optional<QString> email = m_store.service_account_email();
        const bool stored = m_store.has_service_account();
        _set_account(sa_label, email && !email->isEmpty() ? *email : NOT_CONFIGURED, stored ? T->ok : T->warn);
    } catch (const core::CipherError& error) {
        _set_account(sa_label, u"Xato: "_s + _message(error), T->err);
    } catch (const core::FileError& error) {
        _set_account(sa_label, u"Xato: "_s + _message(error), T->err);
    }
    btn_replace_sa = new QPushButton(u"JSON almashtirish..."_s);
    btn_replace_sa->setObjectName(u"btn_replace_sa"_s);
    btn_delete_sa = new QPushButton(u"O'chirish"_s);
    btn_delete_sa->setObjectName(u"btn_delete_sa"_s);
    play_form->addRow(u"Service account:"_s, _row(sa_label, { btn_replace_sa, btn_delete_sa }));
    track_combo = new QComboBox;
    track_combo->setObjectName(u"track_combo"_s);
    for (const char* track : core::TRACKS)
        track_combo->addItem(core::track_label(QLatin1String(track)), QString::fromLatin1(track));
    const int track_index = track_combo->findData(m_settings.default_track);
    track_combo->setCurrentIndex(track_index >= 0 ? track_index : 0);
    play_form->addRow(u"Standart track:"_s, track_combo);
    developer_edit = new QLineEdit(m_settings.developer_id);
    developer_edit->setObjectName(u"developer_edit"_s);
    developer_edit->setPlaceholderText(u"Play Console URL'idagi raqam (ixtiyoriy) — natija havolasi uchun"_s);
    play_form->addRow(u"Developer ID:"_s, developer_edit);
    reminder_check = new QCheckBox(u"Yuklashdan keyin 'Managed publishing' haqida eslatib tur"_s);
    reminder_check->setObjectName(u"reminder_check"_s);
    reminder_check->setChecked(m_settings.managed_publishing_reminder);
    play_form->addRow(reminder_check);
    review_check = new QCheckBox(u"Review'ga yubormasdan commit (changesNotSentForReview) — o'zgarishlarni "
                                 u"Console'dan qo'lda yuboraman"_s);
    review_check->setObjectName(u"review_check"_s);
    review_check->setChecked(m_settings.changes_not_sent_for_review);
    play_form->addRow(review_check);
    mapping_check = new QCheckBox(u"Mapping va native simvollarni AAB bilan birga yuklash (topilsa)"_s);
    mapping_check->setObjectName(u"mapping_check"_s);
    mapping_check->setChecked(m_settings.upload_deobfuscation);
    play_form->addRow(mapping_check);
    layout->addWidget(play_box);

    auto* sdk_box = new QGroupBox(u"targetSdk talabi"_s);
    auto* sdk_form = new QFormLayout(sdk_box);
    sdk_spin = new QSpinBox;
    sdk_spin->setObjectName(u"sdk_spin"_s);
    sdk_spin->setRange(21, 60);
    sdk_spin->setValue(m_settings.required_target_sdk);
    sdk_form->addRow(u"Talab qilinadigan targetSdk:"_s, sdk_spin);
    deadline_edit = new QLineEdit(m_settings.target_sdk_deadline);
    deadline_edit->setObjectName(u"deadline_edit"_s);
    sdk_form->addRow(u"Muddat (YYYY-MM-DD):"_s, deadline_edit);
    sdk_form->addRow(info_label(u"Play yangi/yangilangan ilovalardan shu API darajasini talab qiladi. Talab "
                                u"o'zgarsa shu yerdan yangilang — kodga qattiq yozilmagan."_s));
    layout->addWidget(sdk_box);

    auto* notes_box = new QGroupBox(u"«Nima yangi» til siyosati"_s);
    auto* notes_layout = new QVBoxLayout(notes_box);
    uz_ru_check = new QCheckBox(u"O'zbekcha matnni ru-RU slotiga yozish (tavsiya etiladi)"_s);
    uz_ru_check->setObjectName(u"uz_ru_check"_s);
    uz_ru_check->setChecked(m_settings.uz_into_ru_slot);
    notes_layout->addWidget(uz_ru_check);
    uz_too_check = new QCheckBox(u"'uz' slotiga ham nusxa yuborish"_s);
    uz_too_check->setObjectName(u"uz_too_check"_s);
    uz_too_check->setChecked(m_settings.send_uz_slot_too);
    notes_layout->addWidget(uz_too_check);
    notes_layout->addWidget(info_label(
        u"NEGA: Google Play o'zbek tilini store-listing/default til sifatida QABUL QILMAYDI (uz, uz-UZ, uz-Latn, "
        u"uz-Cyrl — hammasi HTTP 400; kk va tr-TR esa ishlaydi — 2026-07-22 da tekshirilgan). Shu sababli Play "
        u"foydalanuvchiga faqat default-til (ru-RU) slotidagi matnni ko'rsatadi.\nBelgi YOQILGAN bo'lsa: ru-RU "
        u"slotiga O'ZBEKCHA matn ketadi va asl ruscha matn yuborilmaydi. O'chirilsa: ru-RU ga ruscha matn ketadi, "
        u"o'zbekcha esa foydalanuvchiga ko'rinmaydi."_s));
    layout->addWidget(notes_box);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    const auto [buttons, save, cancel]
        = dialogs_detail::_ok_cancel(QDialogButtonBox::Save, u"Saqlash"_s, u"btn_save"_s, u"Bekor"_s, u"btn_cancel"_s);
    btn_save = save;
    btn_cancel = cancel;
    btn_save->setProperty("accent", true);
    outer->addWidget(buttons);

    // Connected after the current theme is selected, so that opening the dialog previews nothing.
    connect(
        theme_combo, &QComboBox::currentIndexChanged, this, guarded("Mavzu", [this](int index) { _preview(index); }));
    connect(btn_replace_sa, &QPushButton::clicked, this, guarded("JSON almashtirish", [this] { _replace_sa(); }));
    _fit_wrapped_text(this, scroll);
    connect(btn_delete_sa, &QPushButton::clicked, this, guarded("Service account o'chirish", [this] { _delete_sa(); }));
    connect(btn_save, &QPushButton::clicked, this, guarded("Sozlamalarni saqlash", [this] { _save(); }));
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
}

void SettingsDialog::reject()
{
    if (theme_combo->currentData().toString() != m_opening_theme) {
        apply_theme(_app(), m_opening_theme);
        _refresh_theme_of(parentWidget());
    }
    QDialog::reject();
}

void SettingsDialog::_preview(int index)
{
    apply_theme(_app(), theme_combo->itemData(index).toString());
    _refresh_theme_of(parentWidget());
}

void SettingsDialog::_replace_sa()
{
    const QString path = _pick_file(this, SA_TITLE, SA_FILTER);
    if (path.isEmpty())
        return;
    try {
        const QString text = _read_key_file(path);
        // Keeping an unopenable file was the user's answer; the question already showed why.
        if (_change_secrets(this, m_store, [&] { m_store.set_service_account(text); }))
            return;
    } catch (const std::exception& error) {
        prompt::critical(this, u"Service account"_s, _message(error));
        return;
    }
    _set_account(sa_label, m_store.service_account_email().value_or(QString()), T->ok);
}

void SettingsDialog::_delete_sa()
{
    if (!prompt::question(this, u"O'chirish"_s, u"Saqlangan service account kaliti o'chirilsinmi?"_s))
        return;
    try {
        if (_change_secrets(this, m_store, [this] { m_store.remove(u"sa_json"_s); }))
            return;
    } catch (const std::exception& error) {
        prompt::critical(this, u"Service account"_s, _message(error));
        return;
    }
    _set_account(sa_label, NOT_CONFIGURED, T->warn);
}

void SettingsDialog::_save()
{
    const QString folder = workspace_edit->text().trimmed();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        prompt::warning(this, u"Ish-makon"_s, u"Papka topilmadi: "_s + folder);
        return;
    }
    m_settings.theme = theme_combo->currentData().toString();
    m_settings.workspace_dir = folder;
    m_settings.flutter_bin = flutter_edit->text().trimmed();
    m_settings.java_home = java_edit->text().trimmed();
    m_settings.scan_depth = depth_spin->value();
    m_settings.default_track = track_combo->currentData().toString();
    m_settings.developer_id = developer_edit->text().trimmed();
    m_settings.managed_publishing_reminder = reminder_check->isChecked();
    m_settings.changes_not_sent_for_review = review_check->isChecked();
    m_settings.upload_deobfuscation = mapping_check->isChecked();
    m_settings.required_target_sdk = sdk_spin->value();
    m_settings.target_sdk_deadline = deadline_edit->text().trimmed();
    m_settings.uz_into_ru_slot = uz_ru_check->isChecked();
    m_settings.send_uz_slot_too = uz_too_check->isChecked();
    moved_aside = m_settings.save();
    accept();
}

} // namespace ferrowick::ui

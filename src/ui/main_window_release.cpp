// SPDX-License-Identifier: MIT
// The release panel: the app's details, the version fields and actions, the release-notes
// editor and the build and upload choices.
#include "ui/main_window.h"

#include "core/versioning.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/main_window_p.h"
#include "ui/prompt.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ferrowick::ui {

namespace {

QPushButton* _button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Two parts of a row side by side where the panel is wide enough, the second below the first
// where it is not, so that a narrow panel never cuts off or hides a button.
class _WrapRow : public QWidget {
public:
    _WrapRow(QBoxLayout* first, QBoxLayout* second)
        : m_first(new QWidget)
        , m_second(new QWidget)
    {
        for (auto [part, layout] : { std::pair { m_first, first }, std::pair { m_second, second } }) {
            layout->setContentsMargins(0, 0, 0, 0);
            part->setLayout(layout);
            // A plain widget would paint the window background over the group's panel colour.
            part->setObjectName(QStringLiteral("row"));
            part->setStyleSheet(QStringLiteral("QWidget#row { background: transparent; }"));
        }
        setObjectName(QStringLiteral("row"));
        setStyleSheet(QStringLiteral("QWidget#row { background: transparent; }"));
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->addWidget(m_first);
        m_layout->addWidget(m_second, 1);
    }

    QSize minimumSizeHint() const override
    {
        const QSize a = m_first->minimumSizeHint();
        const QSize b = m_second->minimumSizeHint();
        const bool side_by_side = m_layout->direction() == QBoxLayout::LeftToRight;
        return { std::max(a.width(), b.width()),
            side_by_side ? std::max(a.height(), b.height()) : a.height() + m_layout->spacing() + b.height() };
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const int both = m_first->minimumSizeHint().width() + m_layout->spacing() + m_second->minimumSizeHint().width();
        const auto direction = event->size().width() >= both ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_layout->direction() != direction) {
            m_layout->setDirection(direction);
            updateGeometry();
        }
        QWidget::resizeEvent(event);
    }

private:
    QWidget* m_first;
    QWidget* m_second;
    QBoxLayout* m_layout = nullptr;
};

} // namespace

QLabel* MainWindow::_muted_row(QFormLayout* form, const QString& label)
{
    auto* value = new QLabel(QStringLiteral("—"));
    // Paths, ids and git texts come from the user's projects: never markup.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setStyleSheet(QStringLiteral("color: %1;").arg(T->muted));
    value->setWordWrap(true);
    form->addRow(label, value);
    return value;
}

QWidget* MainWindow::_build_release_panel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("releasePanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 8, 8, 4);
    layout->setSpacing(8);

    // 1. the app
    g_info = new QGroupBox(QStringLiteral("Ilova"));
    auto* form = new QFormLayout(g_info);
    lbl_name = new QLabel(QStringLiteral("—"));
    lbl_name->setObjectName(QStringLiteral("lbl_name"));
    lbl_name->setTextFormat(Qt::PlainText);
    lbl_name->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
    form->addRow(lbl_name);
    lbl_pkg = _muted_row(form, QStringLiteral("applicationId:"));
    lbl_path = _muted_row(form, QStringLiteral("Papka:"));
    lbl_sdk = _muted_row(form, QStringLiteral("targetSdk:"));
    lbl_ks = _muted_row(form, QStringLiteral("Keystore:"));
    lbl_git = _muted_row(form, QStringLiteral("Git:"));
    lbl_warn = new QLabel;
    lbl_warn->setObjectName(QStringLiteral("lbl_warn"));
    lbl_warn->setTextFormat(Qt::PlainText);
    lbl_warn->setWordWrap(true);
    lbl_warn->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(T->warn));
    form->addRow(lbl_warn);
    lbl_warn->hide();
    form->setVerticalSpacing(4);
    layout->addWidget(g_info);

    // 2. the version
    auto* g_ver = new QGroupBox(QStringLiteral("Versiya"));
    auto* fields = new QHBoxLayout;
    fields->addWidget(new QLabel(QStringLiteral("versionName:")));
    ed_name = new QLineEdit;
    ed_name->setObjectName(QStringLiteral("ed_name"));
    ed_name->setFixedWidth(120);
    fields->addWidget(ed_name);
    fields->addWidget(new QLabel(QStringLiteral("versionCode:")));
    ed_code = new QLineEdit;
    ed_code->setObjectName(QStringLiteral("ed_code"));
    ed_code->setFixedWidth(80);
    fields->addWidget(ed_code);
    // Alone on its line the fields keep their places instead of spreading out.
    fields->addStretch(1);
    auto* ver_row = new QHBoxLayout;
    ver_row->addSpacing(10);
    const std::array<std::pair<const char*, const char*>, 4> bumps
        = { { { "+ patch", "patch" }, { "+ minor", "minor" }, { "+ major", "major" }, { "faqat code +1", "none" } } };
    for (size_t i = 0; i < bumps.size(); ++i) {
        const QString part = QString::fromLatin1(bumps[i].second);
        btn_bumps[i] = _button(QString::fromLatin1(bumps[i].first), "");
        btn_bumps[i]->setObjectName(QStringLiteral("btn_bump_") + part);
        connect(btn_bumps[i], &QPushButton::clicked, this, guarded("Versiya", [this, part] { _bump(part); }));
        ver_row->addWidget(btn_bumps[i]);
    }
    ver_row->addStretch(1);
    btn_write_ver = _button(QStringLiteral("Faylga yozish"), "btn_write_ver");
    btn_write_ver->setProperty("accent", true);
    connect(btn_write_ver, &QPushButton::clicked, this, guarded("Faylga yozish", [this] { _write_version(); }));
    ver_row->addWidget(btn_write_ver);
    (new QVBoxLayout(g_ver))->addWidget(new _WrapRow(fields, ver_row));
    layout->addWidget(g_ver);

    // 3. the release notes
    auto* g_notes = new QGroupBox(QStringLiteral("«Nima yangi» (release notes)"));
    auto* notes_layout = new QVBoxLayout(g_notes);
    whatsnew = new WhatsNewEditor(m_settings);
    whatsnew->setObjectName(QStringLiteral("whatsnew"));
    notes_layout->addWidget(whatsnew);
    layout->addWidget(g_notes, 1);

    // 4. build and upload
    g_build = new QGroupBox(QStringLiteral("Build va yuklash"));
    auto* build_layout = new QVBoxLayout(g_build);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("Format:")));
    cb_aab = new QCheckBox(QStringLiteral("AAB (Play uchun)"));
    cb_aab->setObjectName(QStringLiteral("cb_aab"));
    cb_aab->setChecked(m_settings.default_format == QLatin1String("aab"));
    cb_apk = new QCheckBox(QStringLiteral("APK (faqat lokal sinov)"));
    cb_apk->setObjectName(QStringLiteral("cb_apk"));
    cb_apk->setChecked(m_settings.default_format == QLatin1String("apk"));
    // Ticking one unticks the other; unticking leaves the other alone, so both may be off.
    connect(cb_aab, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            cb_apk->setChecked(false);
    });
    connect(cb_apk, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            cb_aab->setChecked(false);
    });
    row1->addWidget(cb_aab);
    row1->addWidget(cb_apk);
    row1->addSpacing(16);
    // Alone on its line the format keeps its places instead of spreading out.
    row1->addStretch(1);
    // The track and its rollout go below the format where the panel is narrow.
    auto* row1_end = new QHBoxLayout;
    row1_end->addWidget(new QLabel(QStringLiteral("Track:")));
    cb_track = new QComboBox;
    cb_track->setObjectName(QStringLiteral("cb_track"));
    // Its longest label would otherwise decide how narrow the panel can be.
    cb_track->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cb_track->setMinimumContentsLength(10);
    for (const char* track : core::TRACKS)
        cb_track->addItem(core::track_label(QString::fromLatin1(track)), QString::fromLatin1(track));
    const int track_index = cb_track->findData(m_settings.default_track);
    cb_track->setCurrentIndex(track_index >= 0 ? track_index : 0);
    row1_end->addWidget(cb_track, 1);
    _add_rollout_choice(row1_end);
    build_layout->addWidget(new _WrapRow(row1, row1_end));

    auto* row2 = new QHBoxLayout;
    cb_dry = new QCheckBox(QStringLiteral("Quruq rejim (dry-run) — Play'ga NASHR QILINMAYDI"));
    cb_dry->setObjectName(QStringLiteral("cb_dry"));
    cb_dry->setChecked(true);
    cb_dry->setToolTip(QStringLiteral("Yoqilgan bo'lsa: AAB Play'ga yuklanadi va tekshiriladi, ammo commit "
                                      "qilinmaydi — hech kim ko'rmaydi. Birinchi safar shu bilan sinang."));
    cb_clean = new QCheckBox(QStringLiteral("Avval flutter clean"));
    cb_clean->setObjectName(QStringLiteral("cb_clean"));
    row2->addWidget(cb_dry);
    row2->addWidget(cb_clean);
    row2->addStretch(1);
    build_layout->addLayout(row2);

    auto* row3 = new QHBoxLayout;
    auto* row3_end = new QHBoxLayout;
    btn_keystore = _button(QStringLiteral("Keystore..."), "btn_keystore");
    connect(btn_keystore, &QPushButton::clicked, this, guarded("Keystore", [this] { _open_keystore(); }));
    btn_verify = _button(QStringLiteral("Play holatini tekshirish"), "btn_verify");
    btn_verify->setToolTip(QStringLiteral("READ-ONLY — hech nima o'zgarmaydi"));
    connect(btn_verify, &QPushButton::clicked, this, guarded("Play tekshiruvi", [this] { _verify_play(); }));
    btn_upload_existing = _button(QStringLiteral("Mavjud AAB'ni yuklash..."), "btn_upload_existing");
    connect(btn_upload_existing, &QPushButton::clicked, this,
        guarded("Mavjud AAB'ni yuklash", [this] { _upload_existing(); }));
    btn_cancel = _button(QStringLiteral("To'xtatish"), "btn_cancel");
    btn_cancel->setProperty("danger", true);
    btn_cancel->setEnabled(false);
    connect(btn_cancel, &QPushButton::clicked, this, guarded("To'xtatish", [this] { _cancel_build(); }));
    btn_build = _button(QStringLiteral("Faqat build"), "btn_build");
    connect(btn_build, &QPushButton::clicked, this, guarded("Faqat build", [this] { _start_build(false); }));
    btn_build_upload = _button(QStringLiteral("Build + yuklash"), "btn_build_upload");
    btn_build_upload->setProperty("accent", true);
    connect(btn_build_upload, &QPushButton::clicked, this, guarded("Build + yuklash", [this] { _start_build(true); }));
    row3->addWidget(btn_keystore);
    row3->addWidget(btn_verify);
    row3->addWidget(btn_upload_existing);
    row3->addStretch(1);
    row3_end->addStretch(1);
    row3_end->addWidget(btn_cancel);
    row3_end->addWidget(btn_build);
    row3_end->addWidget(btn_build_upload);
    build_layout->addWidget(new _WrapRow(row3, row3_end));
    // _build_ui places g_build below the panel's scroll area.

    _set_enabled(false);
    return panel;
}

void MainWindow::_show_app(const core::AppInfo& app)
{
    lbl_name->setText(app.name);
    lbl_pkg->setText(app.application_id.isEmpty() ? QStringLiteral("— (topilmadi)") : app.application_id);
    lbl_path->setText(QDir::toNativeSeparators(app.root));

    const int required = m_settings.required_target_sdk;
    const std::optional<bool> ok = app.target_sdk_ok(required);
    if (!ok) {
        lbl_sdk->setText(QStringLiteral("aniqlanmadi (meros/o'zgaruvchi) — qo'lda tekshiring"));
        lbl_sdk->setStyleSheet(QStringLiteral("color: %1;").arg(T->warn));
    } else if (*ok) {
        lbl_sdk->setText(QStringLiteral("%1  (talab %2 — OK)").arg(*app.target_sdk).arg(required));
        lbl_sdk->setStyleSheet(QStringLiteral("color: %1;").arg(T->ok));
    } else {
        lbl_sdk->setText(
            QStringLiteral("%1 — ESKIRGAN. Play %2 dan keyin talab: %3")
                .arg(QString::number(*app.target_sdk), m_settings.target_sdk_deadline, QString::number(required)));
        lbl_sdk->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(T->err));
    }

    if (app.has_keystore()) {
        lbl_ks->setText(QDir::toNativeSeparators(*app.keystore_path));
        lbl_ks->setStyleSheet(QStringLiteral("color: %1;").arg(T->ok));
    } else {
        lbl_ks->setText(QStringLiteral("topilmadi — 'Keystore...' tugmasidan sozlang"));
        lbl_ks->setStyleSheet(QStringLiteral("color: %1;").arg(T->err));
    }

    lbl_git->setText(app.git.summary());
    lbl_git->setStyleSheet(QStringLiteral("color: %1;").arg(app.git.dirty ? T->warn : T->muted));
    lbl_warn->setText(core::bullets(app.warnings + app.notes));
    // An empty warning row would only leave a gap under the details.
    lbl_warn->setVisible(!lbl_warn->text().isEmpty());

    ed_name->setText(app.version_name);
    ed_code->setText(QString::number(app.version_code));
    whatsnew->load_for(app);
    _set_enabled(true);
}

void MainWindow::_set_enabled(bool on)
{
    for (QWidget* widget : std::initializer_list<QWidget*> { ed_name, ed_code, btn_write_ver, btn_build,
             btn_build_upload, btn_keystore, btn_verify, btn_upload_existing, whatsnew })
        widget->setEnabled(on);
    if (on)
        _apply_busy_state();
}

void MainWindow::_bump(const QString& part)
{
    try {
        const core::Version bumped = core::bump_version(core::version_from_fields(ed_name->text(), ed_code->text()), part);
        ed_name->setText(bumped.name);
        ed_code->setText(QString::number(bumped.code));
    } catch (const core::VersionError& e) {
        prompt::warning(this, QStringLiteral("Versiya"), QString::fromUtf8(e.what()));
    }
}

void MainWindow::_write_version()
{
    if (!m_current)
        return;
    core::Version version;
    try {
        version = core::version_from_fields(ed_name->text(), ed_code->text());
    } catch (const core::VersionError& e) {
        prompt::warning(this, QStringLiteral("Versiya"), QString::fromUtf8(e.what()));
        return;
    }
    // Refused before any question: no answer makes it possible.
    if (const std::optional<QString> refusal = core::version_refusal(version)) {
        prompt::warning(this, QStringLiteral("Versiya"), *refusal);
        return;
    }
    // A copy: the check's question runs an event loop, in which the shown app may change.
    core::AppInfo written = *m_current;
    std::optional<QString> path;
    try {
        path = core::write_version_checked(
            written, version, [this](const QString& title, const QString& text) { return ask(title, text); });
    } catch (const std::exception& e) {
        prompt::critical(
            this, QStringLiteral("Versiya"), QStringLiteral("Yozib bo'lmadi: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (!path)
        return;
    log(core::version_written_line(written, version, *path));
    statusBar()->showMessage(QStringLiteral("Versiya yozildi: ") + version.text());
    _app_changed(m_apps.set_version(written.key, written.version_name, written.version_code));
}

void MainWindow::version_written(const core::AppInfo& app)
{
    _app_changed(m_apps.set_version(app.key, app.version_name, app.version_code));
}

void MainWindow::_open_keystore()
{
    if (!m_current)
        return;
    {
        std::unique_ptr<KeystoreDialog> dialog;
        {
            const KeyringWait wait(this);
            dialog = std::make_unique<KeystoreDialog>(*m_current, m_store, this);
        }
        if (prompt::exec(*dialog) != QDialog::Accepted || !m_current)
            return;
    }
    core::KeystoreCreds creds;
    {
        const KeyringWait wait(this);
        creds = m_store.keystore_creds(m_current->key);
    }
    _app_changed(m_apps.set_keystore(m_current->key, creds.store_file));
    _show_app(*m_current);
    log(QStringLiteral("[KEYSTORE] %1 uchun sirlar saqlandi (shifrlangan).").arg(m_current->name));
}

} // namespace ferrowick::ui

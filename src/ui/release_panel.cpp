// SPDX-License-Identifier: MIT
#include "ui/release_panel.h"

#include "core/project/versioning.h"
#include "core/release/release.h"
#include "ui/dialogs_p.h"
#include "ui/elided_label.h"
#include "ui/guard.h"
#include "ui/prompt.h"
#include "ui/theme.h"
#include "ui/whatsnew_editor.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

// Why a control is closed, after its own tooltip.
const QString NO_APP = u"Avval jadvaldan ilovani tanlang."_s;
const QString NOTHING_TO_STOP = u"Hozir build ketmayapti — to'xtatadigan narsa yo'q."_s;
const QString BUILDING = u"Build ketmoqda — tugashini kuting yoki «To'xtatish» bosing."_s;
const QString UPLOADING = u"Play'ga yuklash ketmoqda — tugashini kuting."_s;
const QString CHECKING = u"Play holati tekshirilmoqda — tugashini kuting."_s;
const QString CHANGING = u"Play'dagi reliz o'zgartirilmoqda — tugashini kuting."_s;
const QString QUEUED = u"Navbat ketmoqda — u tugaguncha yoki jurnal ustidagi «To'xtatish» bosilguncha."_s;
const QString QUEUED_VERSION = u"Navbat ketmoqda — u tugaguncha versiya va «Nima yangi» navbatniki."_s;

const QString OTHER_TRACK = u"Boshqa track…"_s;

// The devices of the form-factor tracks, by the prefix of their names.
constexpr std::array<std::pair<const char*, const char*>, 4> FORM_FACTORS = { {
    { "wear:", "Wear OS" },
    { "automotive:", "Android Automotive" },
    { "tv:", "Android TV" },
    { "android_xr:", "Android XR" },
} };

// A track beyond the four in the choice: its name, what it is and where it came from.
QString _track_text(const QString& track, const QString& source)
{
    for (const auto& [prefix, device] : FORM_FACTORS)
        if (track.startsWith(QLatin1StringView(prefix)))
            return u"%1 — %2 (%3)"_s.arg(track, QString::fromLatin1(device), source);
    return u"%1 — yopiq sinov (%2)"_s.arg(track, source);
}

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

// Holds the release panel at the height it needs for the viewport's width, or the viewport's
// height when that is more; below it, the panel scrolls. Qt's own resizable mode sizes a panel
// with word-wrapped labels by its preferred height instead, which cuts off its bottom rows.
class _PanelScroll : public QScrollArea {
public:
    explicit _PanelScroll(QWidget* panel)
    {
        setObjectName(QStringLiteral("releaseScroll"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(false);
        setWidget(panel);
        // The user decides how much of the right side the log takes; the panel scrolls.
        setMinimumHeight(MIN_HEIGHT);
    }

    static constexpr int MIN_HEIGHT = 120;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        _fit();
    }
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            _fit();
        return QScrollArea::viewportEvent(event);
    }

private:
    void _fit()
    {
        QWidget* panel = widget();
        const QSize least = panel->minimumSizeHint();
        setMinimumWidth(least.width() + verticalScrollBar()->sizeHint().width());
        const int width = viewport()->width();
        const int needed
            = panel->hasHeightForWidth() ? std::max(least.height(), panel->heightForWidth(width)) : least.height();
        panel->resize(width, std::max(viewport()->height(), needed));
    }
};

} // namespace

ReleasePanel::ReleasePanel(core::Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("releaseColumn"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("releasePanel"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 8, 8, 4);
    layout->setSpacing(8);
    layout->addWidget(_build_info());
    layout->addWidget(_build_version());
    layout->addWidget(_build_notes(), 1);

    // The upper groups scroll inside whatever height the user leaves them; the build and upload
    // row stays below the scroll area, always in reach.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll = new _PanelScroll(content);
    column->addWidget(scroll, 1);
    auto* build_row = new QWidget;
    build_row->setObjectName(QStringLiteral("buildRow"));
    auto* build_row_layout = new QVBoxLayout(build_row);
    build_row_layout->setContentsMargins(4, 0, 8, 4);
    build_row_layout->addWidget(_build_build());
    column->addWidget(build_row);

    set_enabled(false);
}

QWidget* ReleasePanel::_build_info()
{
    // The facts in two columns, each on one line: a long path is cut in the middle (whole in
    // its tooltip) rather than pushing the notes editor out of sight.
    g_info = new QGroupBox(QStringLiteral("Ilova"));
    auto* grid = new QGridLayout(g_info);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(8);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    lbl_name = new ElidedLabel(QStringLiteral("—"));
    lbl_name->setObjectName(QStringLiteral("lbl_name"));
    lbl_name->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
    grid->addWidget(lbl_name, 0, 0, 1, 2);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    btn_keystore = _button(QStringLiteral("Keystore..."), "btn_keystore");
    connect(btn_keystore, &QPushButton::clicked, this, &ReleasePanel::keystore_requested);
    btn_verify = _button(QStringLiteral("Play holatini tekshirish"), "btn_verify");
    btn_verify->setToolTip(QStringLiteral("READ-ONLY — hech nima o'zgarmaydi"));
    connect(btn_verify, &QPushButton::clicked, this, &ReleasePanel::verify_requested);
    actions->addWidget(btn_keystore);
    actions->addWidget(btn_verify);
    grid->addLayout(actions, 0, 2, 1, 2);

    const auto fact = [grid](const QString& label, const char* name, int row, int column, int span = 1) {
        auto* caption = new QLabel(label);
        grid->addWidget(caption, row, column);
        auto* value = new ElidedLabel(QStringLiteral("—"));
        value->setObjectName(QString::fromLatin1(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setStyleSheet(QStringLiteral("color: %1;").arg(T->muted));
        grid->addWidget(value, row, column + 1, 1, span);
        return value;
    };
    lbl_pkg = fact(QStringLiteral("applicationId:"), "lbl_pkg", 1, 0);
    lbl_sdk = fact(QStringLiteral("targetSdk:"), "lbl_sdk", 1, 2);
    lbl_path = fact(QStringLiteral("Papka:"), "lbl_path", 2, 0);
    lbl_git = fact(QStringLiteral("Git:"), "lbl_git", 2, 2);
    lbl_ks = fact(QStringLiteral("Keystore:"), "lbl_ks", 3, 0, 3);

    lbl_warn = new QLabel;
    lbl_warn->setObjectName(QStringLiteral("lbl_warn"));
    lbl_warn->setTextFormat(Qt::PlainText);
    lbl_warn->setWordWrap(true);
    lbl_warn->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(T->warn));
    grid->addWidget(lbl_warn, 4, 0, 1, 4);
    lbl_warn->hide();
    return g_info;
}

QWidget* ReleasePanel::_build_version()
{
    g_version = new QGroupBox(QStringLiteral("Versiya"));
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
        connect(btn_bumps[i], &QPushButton::clicked, this, guarded("Versiya", [this, part] { bump(part); }));
        ver_row->addWidget(btn_bumps[i]);
    }
    ver_row->addStretch(1);
    btn_write_ver = _button(QStringLiteral("Faylga yozish"), "btn_write_ver");
    btn_write_ver->setProperty("accent", true);
    connect(btn_write_ver, &QPushButton::clicked, this, &ReleasePanel::write_version_requested);
    ver_row->addWidget(btn_write_ver);
    (new QVBoxLayout(g_version))->addWidget(new _WrapRow(fields, ver_row));
    return g_version;
}

QWidget* ReleasePanel::_build_notes()
{
    g_notes = new QGroupBox(QStringLiteral("«Nima yangi» (release notes)"));
    auto* notes_layout = new QVBoxLayout(g_notes);
    whatsnew = new WhatsNewEditor(m_settings);
    whatsnew->setObjectName(QStringLiteral("whatsnew"));
    notes_layout->addWidget(whatsnew);
    return g_notes;
}

QWidget* ReleasePanel::_build_build()
{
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
    _fill_tracks();
    connect(cb_track, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < cb_track->count() - 1)
            m_track_index = index;
    });
    connect(cb_track, &QComboBox::activated, this, guarded("Track", [this](int index) {
        if (index == cb_track->count() - 1)
            _ask_track_name();
    }));
    row1_end->addWidget(cb_track, 1);
    row1_end->addWidget(new QLabel(QStringLiteral("Tarqatish:")));
    rollout = make_rollout_choice(nullptr, true, QStringLiteral("cb_rollout"));
    row1_end->addWidget(rollout.combo);
    row1_end->addWidget(rollout.free);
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
    btn_upload_existing = _button(QStringLiteral("Mavjud AAB'ni yuklash..."), "btn_upload_existing");
    connect(btn_upload_existing, &QPushButton::clicked, this, &ReleasePanel::upload_existing_requested);
    btn_cancel = _button(QStringLiteral("To'xtatish"), "btn_cancel");
    btn_cancel->setProperty("danger", true);
    _explain(btn_cancel, false, NOTHING_TO_STOP);
    connect(btn_cancel, &QPushButton::clicked, this, &ReleasePanel::cancel_requested);
    btn_build = _button(QStringLiteral("Faqat build"), "btn_build");
    connect(btn_build, &QPushButton::clicked, this, [this] { emit build_requested(false); });
    btn_build_upload = _button(QStringLiteral("Build + yuklash"), "btn_build_upload");
    btn_build_upload->setProperty("accent", true);
    connect(btn_build_upload, &QPushButton::clicked, this, [this] { emit build_requested(true); });
    row3->addWidget(btn_upload_existing);
    row3->addStretch(1);
    row3_end->addStretch(1);
    row3_end->addWidget(btn_cancel);
    row3_end->addWidget(btn_build);
    row3_end->addWidget(btn_build_upload);
    build_layout->addWidget(new _WrapRow(row3, row3_end));
    return g_build;
}

void ReleasePanel::set_play_tracks(const QString& package, const QStringList& tracks)
{
    QStringList beyond;
    for (const QString& track : tracks)
        if (core::track_label(track).isEmpty() && !core::track_name_problem(track) && !beyond.contains(track))
            beyond << track;
    // Closed-testing tracks first, then the devices' own.
    std::stable_partition(beyond.begin(), beyond.end(), [](const QString& track) { return !track.contains(u':'); });
    m_play_tracks.insert(package, beyond);
    if (package == m_package)
        _fill_tracks();
}

QString ReleasePanel::track() const
{
    return cb_track->currentData().toString();
}

void ReleasePanel::_fill_tracks()
{
    const QString chosen = track();
    const QSignalBlocker quiet(cb_track);
    cb_track->clear();
    for (const char* name : core::TRACKS)
        cb_track->addItem(core::track_label(QString::fromLatin1(name)), QString::fromLatin1(name));
    const QStringList from_play = m_play_tracks.value(m_package);
    if (!from_play.isEmpty())
        cb_track->insertSeparator(cb_track->count());
    for (const QString& name : from_play)
        cb_track->addItem(_track_text(name, u"Play'dan"_s), name);
    if (!m_typed_track.isEmpty() && cb_track->findData(m_typed_track) < 0)
        cb_track->addItem(_track_text(m_typed_track, u"qo'lda kiritilgan"_s), m_typed_track);
    cb_track->insertSeparator(cb_track->count());
    cb_track->addItem(OTHER_TRACK);
    int index = chosen.isEmpty() ? -1 : cb_track->findData(chosen);
    if (index < 0)
        index = std::max(0, cb_track->findData(m_settings.default_track));
    cb_track->setCurrentIndex(index);
    m_track_index = index;
}

void ReleasePanel::_ask_track_name()
{
    // The item only opens the question; the choice stays the last track until a name is taken.
    cb_track->setCurrentIndex(m_track_index);
    QDialog dialog(this);
    dialog.setObjectName(u"trackNameDialog"_s);
    dialog.setWindowTitle(u"Boshqa track"_s);
    dialog.setMinimumWidth(440);
    auto* layout = new QVBoxLayout(&dialog);
    auto* intro = new QLabel(u"Play'dagi track nomi: yopiq test track'i (masalan qa) yoki form-factor track'i "
                             u"(masalan wear:production). Ilovada shunday track borligi yuklashdan oldin Play'da "
                             u"tekshiriladi."_s);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* name = new QLineEdit;
    name->setObjectName(u"ed_track_name"_s);
    name->setPlaceholderText(u"qa"_s);
    layout->addWidget(name);
    auto* problem = new QLabel;
    problem->setObjectName(u"lbl_track_problem"_s);
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(T->warn));
    problem->hide();
    layout->addWidget(problem);
    const auto row = dialogs_detail::_ok_cancel(
        QDialogButtonBox::Ok, u"Tanlash"_s, u"btn_track_ok"_s, u"Bekor"_s, u"btn_track_cancel"_s);
    layout->addWidget(row.box);
    connect(row.box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(row.box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const auto check = [name, problem, ok = row.ok] {
        const QString typed = name->text().trimmed();
        const std::optional<QString> why = typed.isEmpty() ? std::nullopt : core::track_name_problem(typed);
        ok->setEnabled(!typed.isEmpty() && !why);
        ok->setToolTip(typed.isEmpty() ? u"Avval track nomini yozing."_s : why.value_or(QString()));
        problem->setText(why.value_or(QString()));
        problem->setVisible(why.has_value());
    };
    connect(name, &QLineEdit::textChanged, &dialog, check);
    check();
    if (prompt::exec(dialog) != QDialog::Accepted)
        return;
    const QString typed = name->text().trimmed();
    if (typed.isEmpty() || core::track_name_problem(typed))
        return;
    if (cb_track->findData(typed) < 0) {
        m_typed_track = typed;
        _fill_tracks();
    }
    cb_track->setCurrentIndex(cb_track->findData(typed));
}

void ReleasePanel::show_app(const core::AppInfo& app)
{
    // A name typed for one app is no track of another; Play's tracks follow the package.
    if (app.key != m_app_key)
        m_typed_track.clear();
    m_app_key = app.key;
    m_package = app.application_id;
    _fill_tracks();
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

    show_git(app.git.summary(), app.git.dirty);
    // Cut in the middle when their column is narrow: whole in the tooltip.
    for (QLabel* fact : { lbl_name, lbl_pkg, lbl_path, lbl_sdk, lbl_ks, lbl_git })
        fact->setToolTip(fact->text());
    lbl_warn->setText(core::bullets(app.warnings + app.notes));
    // An empty warning row would only leave a gap under the details.
    lbl_warn->setVisible(!lbl_warn->text().isEmpty());

    ed_name->setText(app.version_name);
    ed_code->setText(QString::number(app.version_code));
    whatsnew->load_for(app);
    m_shown = true;
    set_enabled(true);
}

void ReleasePanel::set_enabled(bool on)
{
    for (QWidget* widget : std::initializer_list<QWidget*> { ed_name, ed_code, btn_write_ver, btn_build,
             btn_build_upload, btn_keystore, btn_verify, btn_upload_existing, whatsnew })
        _explain(widget, on, NO_APP);
    for (QPushButton* bump : btn_bumps)
        _explain(bump, true, {});
}

void ReleasePanel::show_git(const QString& text, bool dirty)
{
    lbl_git->setText(text);
    lbl_git->setToolTip(text);
    lbl_git->setStyleSheet(QStringLiteral("color: %1;").arg(dirty ? T->warn : T->muted));
}

void ReleasePanel::show_busy(const Busy& busy)
{
    _explain(btn_cancel, busy.building, busy.queued ? QUEUED : NOTHING_TO_STOP);
    if (!m_shown)
        return;
    const QString building = busy.queued ? QUEUED : busy.building ? BUILDING : UPLOADING;
    _explain(btn_build, !busy.building && !busy.uploading && !busy.queued, building);
    _explain(btn_build_upload, !busy.building && !busy.uploading && !busy.queued, building);
    _explain(btn_upload_existing, !busy.uploading && !busy.queued, busy.queued ? QUEUED : UPLOADING);
    _explain(btn_verify, !busy.checking && !busy.changing && !busy.queued,
        busy.queued         ? QUEUED
            : busy.checking ? CHECKING
                            : CHANGING);
    for (QWidget* widget : std::initializer_list<QWidget*> { btn_write_ver, ed_name, ed_code, whatsnew })
        _explain(widget, !busy.queued, QUEUED_VERSION);
    for (QPushButton* bump : btn_bumps)
        _explain(bump, !busy.queued, QUEUED_VERSION);
}

void ReleasePanel::_explain(QWidget* widget, bool on, const QString& why)
{
    // The control's own tooltip is taken the first time, before any reason is added to it.
    const auto own = m_tips.constFind(widget);
    const QString tip = own != m_tips.cend() ? *own : *m_tips.insert(widget, widget->toolTip());
    widget->setEnabled(on);
    widget->setToolTip(on || why.isEmpty() ? tip : tip.isEmpty() ? why : tip + u"\n\n"_s + why);
}

void ReleasePanel::bump(const QString& part)
{
    try {
        const core::Version bumped
            = core::bump_version(core::version_from_fields(ed_name->text(), ed_code->text()), part);
        ed_name->setText(bumped.name);
        ed_code->setText(QString::number(bumped.code));
    } catch (const core::VersionError& e) {
        prompt::warning(this, QStringLiteral("Versiya"), QString::fromUtf8(e.what()));
    }
}

ReleasePanel::Typed ReleasePanel::typed() const
{
    Typed state;
    state.version_name = ed_name->text();
    state.version_code = ed_code->text();
    state.notes_dirty = whatsnew->dirty();
    state.notes = whatsnew->texts();
    state.notes_tab = whatsnew->tabs->currentIndex();
    return state;
}

void ReleasePanel::restore(const Typed& state)
{
    ed_name->setText(state.version_name);
    ed_code->setText(state.version_code);
    // texts() and the tabs both follow ORDER.
    if (state.notes_dirty) {
        for (qsizetype i = 0; i < whatsnew->lang_tabs.size() && i < state.notes.size(); ++i)
            whatsnew->lang_tabs[i]->set_text(state.notes[i].second);
    }
    whatsnew->tabs->setCurrentIndex(state.notes_tab);
}

void ReleasePanel::refresh_theme()
{
    lbl_warn->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(T->warn));
    lbl_pkg->setStyleSheet(QStringLiteral("color: %1;").arg(T->muted));
    lbl_path->setStyleSheet(QStringLiteral("color: %1;").arg(T->muted));
    whatsnew->refresh_theme();
}

} // namespace ferrowick::ui

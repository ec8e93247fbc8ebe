// SPDX-License-Identifier: MIT
#include "ui/dialogs_listing.h"

#include "core/release/release_flow.h"

#include "core/release/release.h"
#include "ui/dialogs.h"
#include "ui/dialogs_p.h"
#include "ui/guard.h"
#include "ui/prompt.h"
#include "ui/theme.h"
#include "ui/workers.h"

#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

// Everything shown here comes from the project or from Play: never markup.
QLabel* _plain(const QString& text, const QString& style = {})
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QFont _monospace()
{
    QFont font(u"Consolas"_s, 10);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

QString _count_colour(core::ListingCount::Level level)
{
    switch (level) {
    case core::ListingCount::Level::Over:
        return T->err;
    case core::ListingCount::Level::Near:
        return T->warn;
    case core::ListingCount::Level::Fine:
        return T->ok;
    case core::ListingCount::Level::Empty:
        break;
    }
    return T->muted;
}

// The plan's lines, the warnings ("!") in the warning colour.
void _add_plan_lines(QVBoxLayout* layout, const QStringList& lines)
{
    for (const QString& line : lines) {
        auto* label = _plain(line,
            u"color: %1; font-family: Consolas, monospace; font-size: 12px;"_s.arg(
                line.startsWith(u'!') ? T->warn : T->muted));
        label->setObjectName(u"plan_line"_s);
        layout->addWidget(label);
    }
}

QPlainTextEdit* _text_view(const QString& name)
{
    auto* view = new QPlainTextEdit;
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setFont(_monospace());
    return view;
}

// One locale of the project: each field, its counter and the file it came from.
QWidget* _locale_tab(const core::LocaleListing& entry)
{
    auto* tab = new QWidget;
    tab->setObjectName(u"tab_"_s + entry.locale);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(8, 8, 8, 8);
    for (const core::ListingField field : core::LISTING_FIELDS) {
        const QString member = core::field_member(field);
        const QString text = entry.texts.get(field);
        auto* head = new QHBoxLayout;
        auto* name = new QLabel(core::field_title(field));
        name->setStyleSheet(u"font-weight: 600;"_s);
        head->addWidget(name);
        head->addStretch(1);
        const core::ListingCount count = core::listing_count(field, text);
        auto* counter = _plain(count.text, u"color: %1;"_s.arg(_count_colour(count.level)));
        counter->setWordWrap(false);
        counter->setObjectName(u"counter_"_s + member);
        head->addWidget(counter);
        layout->addLayout(head);
        if (field == core::ListingField::FullDescription) {
            auto* edit = new QPlainTextEdit(text);
            edit->setObjectName(u"edit_"_s + member);
            edit->setReadOnly(true);
            layout->addWidget(edit, 1);
        } else {
            auto* edit = new QLineEdit(text);
            edit->setObjectName(u"edit_"_s + member);
            edit->setReadOnly(true);
            layout->addWidget(edit);
        }
        QString source = entry.sources.contains(field) ? QDir::toNativeSeparators(entry.sources.value(field))
                                                        : u"(fayl yo'q — Play'dagi matn o'zgarmaydi)"_s;
        if (entry.conflicts.contains(field))
            source += u"\nboshqa matn: "_s + QDir::toNativeSeparators(entry.conflicts.value(field));
        auto* path = _plain(source, u"color: %1; font-size: 11px;"_s.arg(entry.conflicts.contains(field) ? T->err : T->muted));
        path->setObjectName(u"source_"_s + member);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(path);
    }
    return tab;
}

} // namespace

ConfirmListingDialog::ConfirmListingDialog(const core::AppInfo& app, const core::ListingPlan& plan,
    const std::vector<core::ListingChange>& changes, const std::vector<core::PlayListing>& play, bool dry_run,
    bool without_review, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(u"Do'kon sahifasini tasdiqlang"_s);
    setMinimumWidth(700);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* title = _plain(u"Do'kon sahifasini yuborishdan oldin tekshiring"_s,
        u"font-size: 17px; font-weight: 700; color: %1;"_s.arg(T->accent));
    title->setObjectName(u"heading"_s);
    layout->addWidget(title);

    auto* app_box = new QGroupBox(u"Ilova"_s);
    auto* form = new QFormLayout(app_box);
    form->addRow(u"Ilova:"_s, _plain(app.name));
    form->addRow(u"applicationId:"_s, _plain(app.application_id));
    auto* mode = dry_run ? _plain(u"QURUQ REJIM — Play'da hech narsa O'ZGARMAYDI"_s,
                               u"color: %1; font-weight: 700;"_s.arg(T->ok))
                         : _plain(u"HAQIQIY O'ZGARTIRISH"_s, u"color: %1; font-weight: 700;"_s.arg(T->warn));
    mode->setObjectName(u"mode_value"_s);
    form->addRow(u"Rejim:"_s, mode);
    // Said as an upload's confirmation says it.
    const core::PlanField review_row = core::review_field(without_review, dry_run);
    const QString review_colour = dialogs_detail::_tone_colour(review_row.tone);
    auto* review = _plain(review_row.value, review_colour.isEmpty() ? QString() : u"color: %1;"_s.arg(review_colour));
    review->setObjectName(review_row.name);
    form->addRow(review_row.label, review);
    layout->addWidget(app_box);

    auto* plan_box = new QGroupBox(u"Qaysi Play tiliga qaysi sahifa ketadi"_s);
    auto* plan_layout = new QVBoxLayout(plan_box);
    _add_plan_lines(plan_layout, plan.plan);
    layout->addWidget(plan_box);

    auto* diff_box = new QGroupBox(u"Play'dagi sahifaga nisbatan o'zgarishlar"_s);
    auto* diff_layout = new QVBoxLayout(diff_box);
    diff_view = _text_view(u"diff_view"_s);
    diff_view->setMaximumHeight(180);
    diff_view->setPlainText(core::listing_diff_lines(changes, play).join(u'\n'));
    diff_layout->addWidget(diff_view);
    layout->addWidget(diff_box);

    // The same end as a release's confirmation: the warning of a real push, the tick and OK.
    core::ConfirmPlan end_plan;
    end_plan.dry_run = dry_run;
    if (!dry_run)
        end_plan.notes.push_back({ core::PlanNote::Kind::Staged, core::listing_public_warning(), core::Tone::Warn });
    end_plan.agreement = core::listing_agreement(dry_run);
    end_plan.ok_text = dry_run ? u"Quruq sinov"_s : u"Play'ga yuborish"_s;
    const auto end = dialogs_detail::_confirm_end(this, layout, end_plan);
    ack = end.ack;
    ok_btn = end.ok;
}

ListingDialog::ListingDialog(
    const core::AppInfo& app, const core::Settings& settings, core::SecretStore& store, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_settings(settings)
    , m_store(store)
{
    setObjectName(u"ListingDialog"_s);
    setWindowTitle(u"Play do'kon sahifasi — "_s + app.name);
    setMinimumSize(820, 680);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    heading = _plain(u"Do'kon sahifasi: %1 (%2)"_s.arg(app.name,
                         app.application_id.isEmpty() ? u"applicationId topilmadi"_s : app.application_id),
        u"font-size: 16px; font-weight: 700; color: %1;"_s.arg(T->accent));
    heading->setObjectName(u"heading"_s);
    layout->addWidget(heading);

    tabs = new QTabWidget;
    tabs->setObjectName(u"tabs"_s);
    layout->addWidget(tabs, 3);

    auto* plan_box = new QGroupBox(u"Qaysi Play tiliga qaysi sahifa ketadi"_s);
    auto* plan_layout = new QVBoxLayout(plan_box);
    plan_label = _plain(QString(), u"color: %1; font-family: Consolas, monospace; font-size: 12px;"_s.arg(T->muted));
    plan_label->setObjectName(u"plan_label"_s);
    plan_layout->addWidget(plan_label);
    problems_label = _plain(QString(), u"color: %1;"_s.arg(T->err));
    problems_label->setObjectName(u"problems_label"_s);
    plan_layout->addWidget(problems_label);
    layout->addWidget(plan_box);

    auto* play_box = new QGroupBox(u"Play bilan solishtirish"_s);
    auto* play_layout = new QVBoxLayout(play_box);
    play_status = _plain(QString(), u"color: %1;"_s.arg(T->muted));
    play_status->setObjectName(u"play_status"_s);
    play_layout->addWidget(play_status);
    diff_view = _text_view(u"diff_view"_s);
    diff_view->setMinimumHeight(90);
    play_layout->addWidget(diff_view, 1);
    log_view = _text_view(u"log_view"_s);
    log_view->setMaximumHeight(110);
    log_view->hide();
    play_layout->addWidget(log_view);
    layout->addWidget(play_box, 2);

    auto* row = new QHBoxLayout;
    btn_reload = new QPushButton(u"Qayta o'qish"_s);
    btn_reload->setObjectName(u"btn_reload"_s);
    btn_reload->setToolTip(u"Loyihadagi fayllarni qayta o'qiydi"_s);
    btn_compare = new QPushButton(u"Play bilan solishtirish"_s);
    btn_compare->setObjectName(u"btn_compare"_s);
    btn_compare->setToolTip(u"READ-ONLY — Play'dagi sahifa o'qiladi, hech nima o'zgarmaydi"_s);
    cb_dry = new QCheckBox(u"Quruq rejim (dry-run) — Play'da O'ZGARMAYDI"_s);
    cb_dry->setObjectName(u"cb_dry"_s);
    cb_dry->setChecked(true);
    btn_push = new QPushButton(u"Play'ga yuborish..."_s);
    btn_push->setObjectName(u"btn_push"_s);
    btn_push->setProperty("accent", true);
    btn_close = new QPushButton(u"Yopish"_s);
    btn_close->setObjectName(u"btn_close"_s);
    row->addWidget(btn_reload);
    row->addWidget(btn_compare);
    row->addStretch(1);
    row->addWidget(cb_dry);
    row->addWidget(btn_push);
    row->addWidget(btn_close);
    layout->addLayout(row);

    connect(btn_reload, &QPushButton::clicked, this, guarded("Do'kon sahifasini qayta o'qish", [this] { reload(); }));
    connect(btn_compare, &QPushButton::clicked, this, guarded("Play bilan solishtirish", [this] { compare(false); }));
    connect(btn_push, &QPushButton::clicked, this, guarded("Do'kon sahifasini yuborish", [this] { compare(true); }));
    connect(btn_close, &QPushButton::clicked, this, &ListingDialog::reject);

    reload();
}

void ListingDialog::reload()
{
    m_plan = core::plan_listing(m_app, m_settings);
    _fill();
    diff_view->clear();
    play_status->setText(u"Hali solishtirilmagan — «Play bilan solishtirish» Play'dagi sahifani o'qiydi (hech "
                         u"nima o'zgarmaydi)."_s);
    _apply_busy();
}

void ListingDialog::_fill()
{
    const int shown = tabs->currentIndex();
    while (tabs->count() > 0) {
        QWidget* page = tabs->widget(0);
        tabs->removeTab(0);
        page->deleteLater();
    }
    for (const core::LocaleListing& entry : m_plan.listing.locales)
        tabs->addTab(_locale_tab(entry), core::locale_title(entry.locale));
    if (m_plan.listing.locales.isEmpty()) {
        QStringList places;
        for (const QString& root : core::listing_roots(m_app))
            places << u"• "_s + QDir::toNativeSeparators(root) + u"/<til>/"_s;
        auto* empty = _plain(u"Loyihada do'kon sahifasi matnlari topilmadi. Ular shu joylardan o'qiladi:\n"_s
                + places.join(u'\n')
                + u"\n\nfastlane: title.txt, short_description.txt, full_description.txt; Gradle Play Publisher: "
                  u"title.txt, short-description.txt, full-description.txt."_s,
            u"color: %1;"_s.arg(T->muted));
        empty->setObjectName(u"empty_label"_s);
        empty->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        tabs->addTab(empty, u"—"_s);
    }
    if (shown >= 0 && shown < tabs->count())
        tabs->setCurrentIndex(shown);
    plan_label->setText(m_plan.plan.join(u'\n'));
    problems_label->setText(core::bullets(m_plan.problems));
    problems_label->setVisible(!m_plan.problems.isEmpty());
}

bool ListingDialog::busy() const
{
    // Until its end has been drawn, not only until its thread has ended.
    return !m_worker.isNull();
}

void ListingDialog::_apply_busy()
{
    const bool running = busy();
    for (QWidget* widget : std::initializer_list<QWidget*> { btn_reload, btn_compare, btn_push, cb_dry })
        widget->setEnabled(!running);
    btn_push->setEnabled(!running && !m_plan.targets.isEmpty() && m_plan.problems.isEmpty());
    btn_push->setToolTip(m_plan.problems.isEmpty() ? QString()
                                                   : u"Avval yuqoridagi muammolarni tuzating va qayta o'qing"_s);
}

std::optional<QString> ListingDialog::_service_account()
{
    // The keyring may ask the desktop to unlock it first.
    const dialogs_detail::_BusyCursor wait;
    return core::stored_service_account(m_store);
}

void ListingDialog::compare(bool push_after)
{
    if (busy())
        return;
    const std::optional<QString> sa_json = _service_account();
    log_view->clear();
    m_flow = core::ListingFlow::create(*this, m_app, m_plan);
    if (push_after)
        m_flow->push(sa_json, cb_dry->isChecked(), m_settings.changes_not_sent_for_review);
    else
        m_flow->compare(sa_json);
}

void ListingDialog::off_thread(core::FlowHost::Work work, std::function<void(const core::FlowHost::Reporter&)> job,
    std::function<void()> then)
{
    if (work == core::FlowHost::Work::Read) {
        play_status->setText(u"Play'dagi do'kon sahifasi o'qilmoqda (read-only)..."_s);
    } else {
        log_view->show();
        play_status->setText(m_flow->dry_run() ? u"Quruq sinov: Play tekshirmoqda..."_s : u"Play'ga yuborilmoqda..."_s);
    }
    auto* worker = new FlowWorker(work, std::move(job));
    m_worker = worker;
    const auto take_lines = [this, worker] {
        for (const QString& line : worker->take_lines())
            log_view->appendPlainText(line);
    };
    connect(worker, &FlowWorker::lines_ready, this, take_lines);
    // A reading still running when the dialog closes changes nothing: its end is dropped.
    connect(worker, &QThread::finished, this,
        guarded("Do'kon sahifasi", [this, worker, take_lines, then = std::move(then)] {
            take_lines();
            if (m_worker == worker)
                m_worker = nullptr;
            then();
        }));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, guarded("Do'kon sahifasi", [this] { _apply_busy(); }));
    worker->start();
    _apply_busy();
}

void ListingDialog::refuse(const core::Refusal& refusal)
{
    if (refusal.heading.isEmpty()) {
        prompt::warning(this, refusal.title, refusal.text);
        return;
    }
    ErrorDialog dialog(refusal.title, refusal.text, refusal.heading, std::nullopt, this);
    prompt::exec(dialog);
}

void ListingDialog::log(const QString& line)
{
    log_view->appendPlainText(line);
}

void ListingDialog::compared(const core::ListingReading& reading)
{
    if (!reading.ok) {
        play_status->setText(u"Play'dagi sahifani o'qib bo'lmadi."_s);
        diff_view->setPlainText(reading.text);
        ErrorDialog dialog(u"Play do'kon sahifasi"_s, reading.text, u"Play'dagi sahifani o'qib bo'lmadi"_s,
            std::nullopt, this);
        prompt::exec(dialog);
        return;
    }
    QStringList languages;
    for (const core::PlayListing& listing : reading.play)
        languages << listing.language;
    const bool changes = core::changes_anything(reading.changes);
    play_status->setText(
        (languages.isEmpty() ? u"Play'da hali do'kon sahifasi yo'q."_s
                             : u"Play'dagi tillar: "_s + languages.join(u", "_s) + u'.')
        + (changes ? u" Quyida — yuborilsa nima o'zgaradi."_s : u" Loyihadagi bilan bir xil — o'zgarish yo'q."_s));
    diff_view->setPlainText(core::listing_diff_lines(reading.changes, reading.play).join(u'\n'));
}

void ListingDialog::nothing_to_send()
{
    prompt::information(this, u"Do'kon sahifasi"_s,
        u"Play'dagi do'kon sahifasi loyihadagi bilan bir xil — yuboriladigan narsa yo'q."_s);
}

bool ListingDialog::confirm(const core::ListingConfirmation& confirmation)
{
    ConfirmListingDialog dialog(confirmation.app, confirmation.plan, confirmation.reading.changes,
        confirmation.reading.play, confirmation.dry_run, confirmation.without_review, this);
    return prompt::exec(dialog) == QDialog::Accepted;
}

void ListingDialog::outcome(const core::ListingOutcome& outcome)
{
    switch (outcome.kind) {
    case core::ListingOutcome::Kind::Done:
        play_status->setText(outcome.result.message);
        prompt::information(this, m_flow->dry_run() ? u"Quruq sinov"_s : u"Do'kon sahifasi"_s, outcome.result.message);
        break;
    case core::ListingOutcome::Kind::Unknown: {
        play_status->setText(u"Natija noma'lum — Play Console'da tekshiring."_s);
        ErrorDialog dialog(u"Do'kon sahifasi"_s, outcome.text, u"Natija noma'lum — Play Console'da tekshiring"_s,
            std::nullopt, this);
        prompt::exec(dialog);
        break;
    }
    case core::ListingOutcome::Kind::Failed: {
        play_status->setText(u"Bajarilmadi — Play'da hech narsa o'zgarmadi."_s);
        ErrorDialog dialog(u"Do'kon sahifasi"_s, outcome.text, u"Do'kon sahifasi yangilanmadi"_s, std::nullopt, this);
        prompt::exec(dialog);
        break;
    }
    }
}

bool ListingDialog::accept_offer(const core::FlowOffer& offer)
{
    // The same push once more, as the user's click on the one button confirms it.
    return dialogs_detail::_take_offer(this, offer);
}

void ListingDialog::reject()
{
    if (busy() && m_worker->work == core::FlowHost::Work::Change) {
        prompt::warning(this, u"Do'kon sahifasi"_s,
            u"Do'kon sahifasi Play'ga yuborilmoqda — tugashini kuting, keyin oynani yoping."_s);
        return;
    }
    // A reading changes nothing: its worker ends on its own and goes.
    QDialog::reject();
}

void open_listing_dialog(QWidget* parent, const std::optional<core::AppInfo>& app, const core::Settings& settings,
    core::SecretStore& store, bool window_busy)
{
    if (!app) {
        prompt::information(parent, u"Do'kon sahifasi"_s, u"Avval jadvaldan ilovani tanlang."_s);
        return;
    }
    if (window_busy) {
        prompt::information(parent, u"Do'kon sahifasi"_s,
            u"Hozir boshqa ish ketmoqda (build, yuklash yoki Play tekshiruvi). Play bir vaqtda faqat bitta edit'ni "
            u"ochiq tutadi — ish tugagach do'kon sahifasini oching."_s);
        return;
    }
    ListingDialog dialog(*app, settings, store, parent);
    prompt::exec(dialog);
}

} // namespace ferrowick::ui

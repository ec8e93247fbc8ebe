// SPDX-License-Identifier: MIT
// The tracks dialog's releases with their actions, the rollout chooser and the confirmation of
// a change on Play.
#include "ui/dialogs_tracks.h"

#include "core/release/release.h"
#include "core/store/settings.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ferrowick::ui {

namespace {

QLabel* _plain(const QString& text, const QString& style = {})
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

} // namespace

QString action_label(core::ReleaseAction action)
{
    switch (action) {
    case core::ReleaseAction::Rollout:
        return u"Foizni o'zgartirish..."_s;
    case core::ReleaseAction::Halt:
        return u"To'xtatish..."_s;
    case core::ReleaseAction::Resume:
        return u"Davom ettirish..."_s;
    case core::ReleaseAction::Complete:
        return u"Yakunlash (100%)..."_s;
    case core::ReleaseAction::Promote:
        return u"Track'ka o'tkazish..."_s;
    }
    return {};
}

std::optional<double> RolloutChoice::fraction() const
{
    const int percent = combo->currentData().toInt();
    if (percent < 0)
        return std::nullopt;
    return (percent == 0 ? free->value() : double(percent)) / 100.0;
}

RolloutChoice make_rollout_choice(QWidget* parent, bool with_full, const QString& object_name)
{
    RolloutChoice choice;
    choice.combo = new QComboBox(parent);
    choice.combo->setObjectName(object_name);
    choice.combo->setToolTip(u"100% — to'liq reliz (completed). Kamroq — bosqichli tarqatish (inProgress): "
                             u"qolgan foydalanuvchilarda avvalgi reliz qoladi."_s);
    if (with_full)
        choice.combo->addItem(u"100% (to'liq)"_s, -1);
    for (auto it = ROLLOUT_PRESETS.rbegin(); it != ROLLOUT_PRESETS.rend(); ++it)
        choice.combo->addItem(u"%1%"_s.arg(*it), *it);
    choice.combo->addItem(u"Boshqa..."_s, 0);
    choice.free = new QDoubleSpinBox(parent);
    choice.free->setObjectName(object_name + u"_free"_s);
    choice.free->setRange(0.01, 99.99);
    choice.free->setDecimals(2);
    choice.free->setValue(25.0);
    choice.free->setSuffix(u" %"_s);
    choice.free->setVisible(false);
    QDoubleSpinBox* free = choice.free;
    QComboBox* combo = choice.combo;
    QObject::connect(combo, &QComboBox::currentIndexChanged, free,
        [combo, free] { free->setVisible(combo->currentData().toInt() == 0); });
    return choice;
}

void TracksDialog::show_releases(const std::vector<core::TrackReleases>& tracks)
{
    auto* group = new QGroupBox(u"Relizlar (birma-bir)"_s, this);
    group->setObjectName(u"releases_box"_s);
    auto* box = new QVBoxLayout(group);
    auto* hint = info_label(u"Amal tanlanmaguncha Play'da hech narsa o'zgarmaydi; har bir amal avval "
                            u"tasdiqlanadi va 'Quruq rejim' belgisiga bo'ysunadi."_s);
    hint->setTextFormat(Qt::PlainText);
    box->addWidget(hint);

    std::vector<std::pair<QString, core::ReleaseInfo>> rows;
    for (const core::TrackReleases& track : tracks)
        for (const core::ReleaseInfo& release : track.releases)
            rows.emplace_back(track.track, release);

    const QStringList headers { u"Track"_s, u"versionCode'lar"_s, u"Status"_s, u"Tarqatish"_s, u"Nomi"_s };
    auto* table = new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(headers.size()), group);
    table->setObjectName(u"releases_table"_s);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    const QString dash = u"—"_s;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto& [track, release] = rows[static_cast<std::size_t>(row)];
        QStringList codes;
        for (const qint64 code : release.version_codes)
            codes << QString::number(code);
        table->setItem(row, 0, new QTableWidgetItem(track));
        table->setItem(row, 1, new QTableWidgetItem(codes.isEmpty() ? dash : codes.join(u", "_s)));
        auto* status = new QTableWidgetItem(release.status.isEmpty() ? dash : release.status);
        if (release.status == u"halted"_s)
            status->setForeground(QColor(T->err));
        else if (release.status == u"inProgress"_s)
            status->setForeground(QColor(T->warn));
        table->setItem(row, 2, status);
        table->setItem(row, 3, new QTableWidgetItem(core::percent_text(release)));
        table->setItem(row, 4, new QTableWidgetItem(release.name.isEmpty() ? dash : release.name));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    box->addWidget(table);
    if (rows.empty())
        box->addWidget(info_label(u"Play'da hali reliz yo'q."_s));

    auto* actions = new QHBoxLayout;
    std::vector<std::pair<core::ReleaseAction, QPushButton*>> buttons;
    for (const core::ReleaseAction action : core::RELEASE_ACTIONS) {
        auto* button = new QPushButton(action_label(action), group);
        button->setObjectName(u"btn_"_s + core::action_name(action));
        button->setEnabled(false);
        if (action == core::ReleaseAction::Halt)
            button->setProperty("danger", true);
        actions->addWidget(button);
        buttons.emplace_back(action, button);
        connect(button, &QPushButton::clicked, this, [this, table, rows, action] {
            const int row = table->currentRow();
            if (row < 0 || row >= static_cast<int>(rows.size()))
                return;
            m_pick = ReleasePick { rows[static_cast<std::size_t>(row)].first,
                rows[static_cast<std::size_t>(row)].second, action };
            accept();
        });
    }
    actions->addStretch(1);
    box->addLayout(actions);
    // Why the selected release's actions are closed: the state Play holds it in.
    auto* why = info_label(QString(), T->warn);
    why->setTextFormat(Qt::PlainText);
    why->setObjectName(u"why_label"_s);
    box->addWidget(why);
    const auto explain = [table, rows, buttons, why] {
        const int row = table->selectedItems().isEmpty() ? -1 : table->currentRow();
        if (row < 0 || row >= static_cast<int>(rows.size())) {
            for (const auto& [action, button] : buttons) {
                button->setEnabled(false);
                button->setToolTip(u"Avval jadvaldan relizni tanlang."_s);
            }
            why->hide();
            return;
        }
        const core::ReleaseInfo& release = rows[static_cast<std::size_t>(row)].second;
        for (const auto& [action, button] : buttons) {
            const QString refusal = core::action_refusal(release, action);
            button->setEnabled(refusal.isEmpty());
            button->setToolTip(refusal);
        }
        why->setText(core::release_state_note(release));
        why->setVisible(!why->text().isEmpty());
    };
    explain();
    connect(table, &QTableWidget::itemSelectionChanged, this, explain);

    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    // Above the row of the closing button.
    layout->insertWidget(layout->count() - 1, group, 1);
    setMinimumWidth(760);
}

ConfirmReleaseDialog::ConfirmReleaseDialog(const QString& package, const std::vector<core::TrackReleases>& tracks,
    const ReleasePick& pick, bool dry_run, QWidget* parent)
    : QDialog(parent)
    , m_tracks(tracks)
    , m_pick(pick)
    , m_dry_run(dry_run)
{
    core::AppInfo app({}, {}, {}, {});
    app.application_id = package;
    m_request = core::ReleaseRequest(app);
    m_request->dry_run = dry_run;
    setWindowTitle(core::action_title(pick.action) + u" — "_s + package);
    setMinimumWidth(700);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* heading = _plain(core::action_title(pick.action), u"font-size: 17px; font-weight: 700; color: %1;"_s.arg(T->accent));
    heading->setObjectName(u"heading"_s);
    layout->addWidget(heading);

    auto* release_box = new QGroupBox(u"Reliz"_s);
    auto* form = new QFormLayout(release_box);
    form->addRow(u"applicationId:"_s, _plain(package));
    auto* release_value = _plain(u"[%1] "_s.arg(pick.track) + core::release_text(pick.release));
    release_value->setObjectName(u"release_value"_s);
    form->addRow(u"Reliz:"_s, release_value);

    if (pick.action == core::ReleaseAction::Promote) {
        cb_target = new QComboBox;
        cb_target->setObjectName(u"cb_target"_s);
        QStringList standard;
        for (const char* track : core::TRACKS) {
            standard << QString::fromLatin1(track);
            if (standard.last() != pick.track)
                cb_target->addItem(core::track_label(standard.last()), standard.last());
        }
        // Then the app's other tracks on Play: its closed tracks, its devices' tracks.
        for (const core::TrackReleases& other : tracks)
            if (!standard.contains(other.track) && other.track != pick.track && other.track != u"?"_s
                && !core::track_name_problem(other.track) && cb_target->findData(other.track) < 0)
                cb_target->addItem(other.track, other.track);
        // The usual road goes one track up.
        const int from = static_cast<int>(std::distance(core::TRACKS.begin(),
            std::find_if(core::TRACKS.begin(), core::TRACKS.end(),
                [&](const char* t) { return QString::fromLatin1(t) == pick.track; })));
        if (from + 1 < static_cast<int>(core::TRACKS.size()))
            cb_target->setCurrentIndex(std::max(0, cb_target->findData(QString::fromLatin1(core::TRACKS[from + 1]))));
        form->addRow(u"Qaysi track'ka:"_s, cb_target);
        connect(cb_target, &QComboBox::currentIndexChanged, this, guarded("Reliz rejasi", [this] { _refresh(); }));
    }
    const bool takes_fraction = pick.action == core::ReleaseAction::Rollout
        || pick.action == core::ReleaseAction::Resume || pick.action == core::ReleaseAction::Promote;
    if (takes_fraction) {
        rollout = make_rollout_choice(this, pick.action == core::ReleaseAction::Promote, u"cb_fraction"_s);
        if (pick.action != core::ReleaseAction::Promote) {
            // Offer the next step up from where the release stands.
            const double now = pick.release.user_fraction.value_or(0.0) * 100.0;
            int index = rollout.combo->count() - 1;
            for (int i = rollout.combo->count() - 2; i >= 0; --i)
                if (rollout.combo->itemData(i).toInt() > now + 1e-9) {
                    index = i;
                    break;
                }
            if (pick.action == core::ReleaseAction::Resume)
                for (int i = 0; i < rollout.combo->count() - 1; ++i)
                    if (std::abs(rollout.combo->itemData(i).toInt() - now) < 1e-9)
                        index = i;
            rollout.combo->setCurrentIndex(index);
            if (index == rollout.combo->count() - 1)
                rollout.free->setValue(std::clamp(now, 0.01, 99.99));
        }
        auto* row = new QHBoxLayout;
        row->addWidget(rollout.combo);
        row->addWidget(rollout.free);
        row->addStretch(1);
        form->addRow(u"Tarqatish:"_s, row);
        connect(rollout.combo, &QComboBox::currentIndexChanged, this, guarded("Reliz rejasi", [this] { _refresh(); }));
        connect(rollout.free, &QDoubleSpinBox::valueChanged, this, guarded("Reliz rejasi", [this] { _refresh(); }));
    }
    auto* mode_value = dry_run ? _plain(u"QURUQ REJIM — edits.validate, Play'da hech narsa O'ZGARMAYDI"_s,
                           u"color: %1; font-weight: 700;"_s.arg(T->ok))
                               : _plain(u"HAQIQIY O'ZGARTIRISH"_s, u"color: %1; font-weight: 700;"_s.arg(T->warn));
    mode_value->setObjectName(u"mode_value"_s);
    form->addRow(u"Rejim:"_s, mode_value);
    layout->addWidget(release_box);

    auto* track_box = new QGroupBox(u"Track — oldin va keyin"_s);
    auto* track_layout = new QFormLayout(track_box);
    const QString mono = u"font-family: Consolas, monospace; font-size: 12px; color: %1;"_s;
    before_label = _plain(QString(), mono.arg(T->muted));
    before_label->setObjectName(u"before_label"_s);
    after_label = _plain(QString(), mono.arg(T->text) + u" font-weight: 700;"_s);
    after_label->setObjectName(u"after_label"_s);
    track_layout->addRow(u"Oldin:"_s, before_label);
    track_layout->addRow(u"Keyin:"_s, after_label);
    layout->addWidget(track_box);

    problem_label = info_label(QString(), T->err);
    problem_label->setTextFormat(Qt::PlainText);
    problem_label->setObjectName(u"problem_label"_s);
    layout->addWidget(problem_label);

    production_label = info_label(QString(), T->err);
    production_label->setTextFormat(Qt::PlainText);
    production_label->setObjectName(u"production_warning"_s);
    layout->addWidget(production_label);

    if (!dry_run) {
        auto* warning = info_label(u"DIQQAT: bu o'zgarish commit qilinadi va Play'dagi foydalanuvchilarga darhol "
                                   u"ta'sir qiladi."_s,
            T->err);
        warning->setObjectName(u"real_warning"_s);
        layout->addWidget(warning);
    }

    ack = new QCheckBox(
        dry_run ? u"Yuqoridagilarni tekshirdim"_s : u"Yuqoridagilarni tekshirdim va nashr qilishga roziman"_s);
    ack->setObjectName(u"ack"_s);
    layout->addWidget(ack);

    auto* buttons = new QDialogButtonBox;
    ok_btn = buttons->addButton(dry_run ? u"Quruq sinov"_s : u"Play'da o'zgartirish"_s, QDialogButtonBox::AcceptRole);
    ok_btn->setObjectName(u"ok_btn"_s);
    ok_btn->setProperty(dry_run ? "accent" : "danger", true);
    auto* cancel = buttons->addButton(u"Bekor"_s, QDialogButtonBox::RejectRole);
    cancel->setObjectName(u"btn_cancel"_s);
    layout->addWidget(buttons);
    connect(ack, &QCheckBox::toggled, this, guarded("Reliz rejasi", [this] { _refresh(); }));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _refresh();
}

namespace {

ReleasePick _pick_of(const core::ConfirmPlan& plan)
{
    const core::ReleaseChange& change = plan.change->change;
    ReleasePick pick { change.track, {}, change.action };
    pick.release.version_codes = change.version_codes;
    for (const core::TrackReleases& track : plan.tracks)
        if (track.track == change.track)
            for (const core::ReleaseInfo& release : track.releases)
                if (release.version_codes == change.version_codes)
                    pick.release = release;
    return pick;
}

} // namespace

ConfirmReleaseDialog::ConfirmReleaseDialog(const core::ConfirmPlan& plan, QWidget* parent)
    : ConfirmReleaseDialog(plan.change->app.application_id, plan.tracks, _pick_of(plan), plan.dry_run, parent)
{
    m_request = plan.change;
}

core::ConfirmPlan ConfirmReleaseDialog::plan() const
{
    core::ReleaseRequest request = *m_request;
    request.change = change();
    return core::change_plan(request, m_tracks);
}

core::ReleaseChange ConfirmReleaseDialog::change() const
{
    const bool takes_fraction = m_pick.action == core::ReleaseAction::Rollout
        || m_pick.action == core::ReleaseAction::Resume || m_pick.action == core::ReleaseAction::Promote;
    return core::change_for(m_pick.track, m_pick.release, m_pick.action,
        takes_fraction ? rollout.fraction() : std::nullopt,
        cb_target ? cb_target->currentData().toString() : QString());
}

void ConfirmReleaseDialog::_refresh()
{
    const core::ConfirmPlan plan = this->plan();
    before_label->setText(plan.before.join(u'\n'));
    after_label->setText(plan.after.isEmpty() ? u"—"_s : plan.after.join(u'\n'));
    problem_label->setText(plan.problem);
    problem_label->setVisible(!plan.problem.isEmpty());
    QString production;
    for (const core::PlanNote& note : plan.notes)
        if (note.kind == core::PlanNote::Kind::Production)
            production = note.text;
    production_label->setText(production);
    production_label->setVisible(!production.isEmpty());
    ok_btn->setEnabled(plan.problem.isEmpty() && ack->isChecked());
    ok_btn->setToolTip(!plan.problem.isEmpty() ? plan.problem
            : ack->isChecked()                 ? QString()
                                               : u"Avval «%1» belgisini qo'ying."_s.arg(ack->text()));
}

} // namespace ferrowick::ui

// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/release/release_queue.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"

#include <QDialog>
#include <QMap>
#include <QString>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QThread;

// The dialogs of a release queue: the rows and their check, the one confirmation of the whole
// queue, and the summary at its end (or of a queue cut short, with the offer to go on).
namespace ferrowick::ui {

// What the release panel holds when the queue dialog opens.
struct QueueDefaults {
    QString track = QStringLiteral("internal");
    QString fmt = QStringLiteral("aab");
    bool dry_run = true;
    int rollout = 100; // percent of users; below 100 a staged release
};

// One row per app, each checked before anything starts; "Navbatni boshlash" accepts only when
// no row has a problem.
class QueueDialog : public QDialog {
    Q_OBJECT
public:
    QueueDialog(std::vector<core::AppInfo> apps, const core::Settings& settings, const core::SecretStore& store,
        const QueueDefaults& defaults, QWidget* parent = nullptr);
    ~QueueDialog() override;

    // The queue as shown: its rows, the mode and what a failure does.
    core::ReleaseQueue queue() const;
    // The apps of the rows still in the queue, in row order.
    const std::vector<core::AppInfo>& apps() const { return m_apps; }
    // The highest version code on Play of each package read so far.
    const QMap<QString, qint64>& play_highest() const { return m_highest; }
    void set_play_highest(const QMap<QString, qint64>& highest);

    QComboBox* bump_combo = nullptr;
    QPushButton* btn_play_codes = nullptr;
    QLabel* play_codes_note = nullptr; // why the next code above Play's cannot be chosen yet
    QCheckBox* dry_check = nullptr;
    QCheckBox* stop_check = nullptr;
    QTableWidget* rows_table = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_recheck = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* btn_start = nullptr;

    // Column indices of rows_table.
    enum Column { C_APP, C_NOW, C_NEW, C_NOTES, C_FMT, C_TRACK, C_ROLLOUT, C_PROBLEMS };

    // Checks every row again with the current choices, on a thread of its own; checked() is
    // emitted when the rows show the result.
    void recheck();
    bool checking() const { return m_checker != nullptr; }
    // What the track cell's chooser does; checks again.
    void set_track(int row, const QString& track);
    // What the rollout cell's chooser does (percent, 100 = completed); checks again.
    void set_rollout(int row, int percent);

signals:
    void checked();

private:
    void _fill();
    void _remove_selected();
    void _read_play_codes();
    core::QueueBump _bump() const;
    QString _track_of(int row) const;
    int _rollout_of(int row) const;

    std::vector<core::AppInfo> m_apps;
    const core::Settings& m_settings;
    const core::SecretStore& m_store;
    QueueDefaults m_defaults;
    std::vector<core::QueueRow> m_rows;
    QMap<QString, qint64> m_highest;
    QThread* m_reader = nullptr;
    QThread* m_checker = nullptr;
    bool m_check_again = false;
};

// One confirmation for the whole queue: every app with its id, version, track, rollout and slot
// plan, the mode as loud as in a single confirmation and the same acknowledgement.
class QueueConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit QueueConfirmDialog(const core::ConfirmPlan& plan, QWidget* parent = nullptr);
    QueueConfirmDialog(const core::ReleaseQueue& queue, const core::Settings& settings, QWidget* parent = nullptr);

    QCheckBox* ack = nullptr;
    QPushButton* ok_btn = nullptr;
};

// The outcome of every app of a queue; "Nusxalash" copies it as text. With resume, a queue that
// was cut short: "Davom ettirish" accepts, "Navbatni yopish" ends with FORGET, closing keeps it
// for later; when every row has its end, only "Navbatni yopish" is offered.
class QueueSummaryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int FORGET = 2;

    QueueSummaryDialog(const core::ReleaseQueue& queue, bool resume, QWidget* parent = nullptr);

    QTableWidget* table = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_resume = nullptr; // with resume only, when something is left to go on with
    QLabel* resume_note = nullptr; // with resume only: what going on does, or why it cannot
    QLabel* console_links = nullptr; // the Play Console of every unknown outcome
    QPushButton* btn_forget = nullptr; // with resume only
};

} // namespace ferrowick::ui

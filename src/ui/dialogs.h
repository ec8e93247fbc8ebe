// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/project/whatsnew.h"
#include "core/release/release_flow.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "ui/dialogs_tracks.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The program's dialogs and the small pieces they share.
namespace ferrowick::ui {

// A word-wrapped 12 px hint label; colour defaults to the active palette's muted colour.
QLabel* info_label(const QString& text, const std::optional<QString>& colour = std::nullopt);
// The folder and file choosers of every dialog; empty text when cancelled.
QString _pick_dir(QWidget* parent, const QString& title, const QString& current = {});
QString _pick_file(QWidget* parent, const QString& title, const QString& filter, const QString& current = {});

// First-run setup: the workspace folder and the service-account key.
class SetupWizard : public QDialog {
    Q_OBJECT
public:
    SetupWizard(core::Settings& settings, core::SecretStore& store, QWidget* parent = nullptr);

    QLineEdit* workspace_edit = nullptr;
    QLineEdit* sa_edit = nullptr;
    QLabel* sa_status = nullptr;
    QPushButton* btn_pick_workspace = nullptr;
    QPushButton* btn_pick_sa = nullptr;
    QPushButton* btn_start = nullptr; // "Boshlash"
    QPushButton* btn_later = nullptr; // "Keyinroq"
    // Where the save kept a settings file that did not load, for start-up's log line.
    std::optional<QString> moved_aside;

private:
    void _pick_sa();
    void _start();

    core::Settings& m_settings;
    core::SecretStore& m_store;
};

// The settings of the program, with a live theme preview that a cancel reverts.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(core::Settings& settings, core::SecretStore& store, QWidget* parent = nullptr);

    void reject() override;

    // Where the save kept a settings file that did not load, for the window's log.
    std::optional<QString> moved_aside;

    QComboBox* theme_combo = nullptr;
    QLineEdit* workspace_edit = nullptr;
    QLineEdit* flutter_edit = nullptr;
    QLineEdit* java_edit = nullptr;
    QSpinBox* depth_spin = nullptr;
    QLabel* sa_label = nullptr;
    QPushButton* btn_replace_sa = nullptr; // "JSON almashtirish..."
    QPushButton* btn_delete_sa = nullptr; // "O'chirish"
    QComboBox* track_combo = nullptr;
    QLineEdit* developer_edit = nullptr;
    QCheckBox* reminder_check = nullptr;
    QCheckBox* review_check = nullptr;
    QCheckBox* mapping_check = nullptr;
    QSpinBox* sdk_spin = nullptr;
    QLineEdit* deadline_edit = nullptr;
    QCheckBox* uz_ru_check = nullptr;
    QCheckBox* uz_too_check = nullptr;
    QPushButton* btn_save = nullptr; // "Saqlash"
    QPushButton* btn_cancel = nullptr; // "Bekor"

private:
    void _preview(int index);
    void _replace_sa();
    void _delete_sa();
    void _save();

    core::Settings& m_settings;
    core::SecretStore& m_store;
    QString m_opening_theme;
};

// One app's keystore file, alias and passwords, sealed in the secret store on "Saqlash".
class KeystoreDialog : public QDialog {
    Q_OBJECT
public:
    KeystoreDialog(const core::AppInfo& app, core::SecretStore& store, QWidget* parent = nullptr);

    QLabel* key_properties_label = nullptr;
    QLineEdit* store_file = nullptr;
    QPushButton* btn_pick = nullptr;
    QLineEdit* alias = nullptr;
    QLineEdit* store_pw = nullptr;
    QLineEdit* key_pw = nullptr;
    QCheckBox* show_pw = nullptr;
    QPushButton* btn_save = nullptr;

private:
    void _save();

    const core::AppInfo& m_app;
    core::SecretStore& m_store;
};

// The last stop before Play: the core's plan of an upload, what goes where, acknowledged by a tick.
class ConfirmUploadDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmUploadDialog(const core::ConfirmPlan& plan, QWidget* parent = nullptr);
    // The plan with the release name and update priority as the user left them.
    core::ConfirmPlan plan() const;
    // The plan of a full release of the bundle with these notes.
    ConfirmUploadDialog(const core::AppInfo& app, const QString& aab_path, const QString& track,
        const core::LocaleTexts& notes, const core::Settings& settings, bool dry_run, QWidget* parent = nullptr);

    QCheckBox* ack = nullptr;
    QPushButton* ok_btn = nullptr;
    QLineEdit* name_edit = nullptr; // "release_name_value"
    QSpinBox* priority_spin = nullptr; // "priority_value"; -1: not sent

private:
    core::ConfirmPlan m_plan;
};

// The newest 300 entries of the release history.
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit HistoryDialog(QWidget* parent = nullptr);
};

// A failure with its details, a copy button and, when the file exists, the full log.
class ErrorDialog : public QDialog {
    Q_OBJECT
public:
    ErrorDialog(const QString& title, const QString& summary, const QString& hint = {},
        const std::optional<QString>& log_path = std::nullopt, QWidget* parent = nullptr);
};

// The tracks an access check found. With next_code, a button offers that version code for the
// panel's code field; pressing it accepts the dialog and chosen_code() returns it.
class TracksDialog : public QDialog {
    Q_OBJECT
public:
    // One row a release (a track without releases: one row of dashes).
    TracksDialog(const QString& package, const std::vector<core::TrackReleases>& tracks,
        std::optional<qint64> next_code = std::nullopt, QWidget* parent = nullptr);

    std::optional<qint64> chosen_code() const { return m_chosen; }

    // Adds the tracks release by release, each with the actions Play allows on it; an action
    // accepts the dialog and chosen_release() names it. Nothing changes on Play here.
    void show_releases(const std::vector<core::TrackReleases>& tracks);
    const std::optional<ReleasePick>& chosen_release() const { return m_pick; }

private:
    std::optional<qint64> m_chosen;
    std::optional<ReleasePick> m_pick;
};

// The text replaces the system clipboard's content.
void _copy(const QString& text);
// The about box over parent.
void show_about(QWidget* parent, const core::SecretStore* store = nullptr);

} // namespace ferrowick::ui

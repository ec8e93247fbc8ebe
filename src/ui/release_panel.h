// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/project/whatsnew.h"
#include "core/store/settings.h"
#include "ui/dialogs_tracks.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace ferrowick::ui {

class WhatsNewEditor;

// The release panel beside the app table: the selected app's details, its version fields with
// the bumps, the release-notes editor and the build and upload choices. It shows and edits; what
// its buttons start is the window's, which it asks for through its signals.
class ReleasePanel : public QWidget {
    Q_OBJECT
public:
    explicit ReleasePanel(core::Settings& settings, QWidget* parent = nullptr);

    // Fills the panel with the app (the version fields from its record, the notes from disk) and
    // enables its app-bound controls.
    void show_app(const core::AppInfo& app);
    // The git row alone, while the scan is still reading the states: its text and whether the
    // tree has changes.
    void show_git(const QString& text, bool dirty);
    // The app-bound controls: the version fields and their write, the build, upload, check and
    // keystore buttons and the notes editor.
    void set_enabled(bool on);
    // What runs now, which closes some of the panel's flows; each control closed says why in
    // its tooltip. "To'xtatish" is open while a build runs, whether an app is shown or not.
    struct Busy {
        bool building = false;
        bool uploading = false;
        bool checking = false; // an access check of Play
        bool changing = false; // a change of a release on Play
        bool queued = false;
    };
    void show_busy(const Busy& busy);

    // The tracks Play listed for a package at its access check: the app of that package is
    // offered the ones beyond the four (closed-testing and form-factor tracks) until the next
    // check of it.
    void set_play_tracks(const QString& package, const QStringList& tracks);
    // The name of the chosen track, as the upload sends it.
    QString track() const;

    // Re-applies the colours set in code; the app's own rows follow at its next show_app.
    void refresh_theme();
    // Raises the version in the fields ("patch", "minor", "major" or "none"); a name that cannot
    // be raised is said in a warning and leaves the fields as they were.
    void bump(const QString& part);

    // What the user typed and has not written or saved yet, to survive a reload of the panel.
    struct Typed {
        QString version_name;
        QString version_code;
        bool notes_dirty = false;
        core::LocaleTexts notes;
        int notes_tab = 0;
    };
    Typed typed() const;
    void restore(const Typed& typed);

    // The group boxes, top to bottom; the upper three scroll when the panel is short.
    QGroupBox* g_info = nullptr;
    QGroupBox* g_version = nullptr;
    QGroupBox* g_notes = nullptr;
    QGroupBox* g_build = nullptr;
    QScrollArea* scroll = nullptr;

    QLabel* lbl_name = nullptr;
    QLabel* lbl_pkg = nullptr;
    QLabel* lbl_path = nullptr;
    QLabel* lbl_sdk = nullptr;
    QLabel* lbl_ks = nullptr;
    QLabel* lbl_git = nullptr;
    QLabel* lbl_warn = nullptr;
    QLineEdit* ed_name = nullptr;
    QLineEdit* ed_code = nullptr;
    std::array<QPushButton*, 4> btn_bumps = {}; // patch, minor, major, none
    QPushButton* btn_write_ver = nullptr;
    WhatsNewEditor* whatsnew = nullptr;
    QCheckBox* cb_aab = nullptr;
    QCheckBox* cb_apk = nullptr;
    QComboBox* cb_track = nullptr;
    RolloutChoice rollout; // beside the track: 100% or a staged rollout
    QCheckBox* cb_dry = nullptr;
    QCheckBox* cb_clean = nullptr;
    QPushButton* btn_keystore = nullptr;
    QPushButton* btn_verify = nullptr;
    QPushButton* btn_upload_existing = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_build = nullptr;
    QPushButton* btn_build_upload = nullptr;

signals:
    void write_version_requested();
    void keystore_requested();
    void verify_requested();
    void upload_existing_requested();
    // upload_after: "Build + yuklash" rather than "Faqat build".
    void build_requested(bool upload_after);
    void cancel_requested();

private:
    // Enables or disables the control; a disabled one has why after its own tooltip.
    void _explain(QWidget* widget, bool on, const QString& why);

    QWidget* _build_info();
    QWidget* _build_version();
    QWidget* _build_notes();
    QWidget* _build_build();
    // The track choice again: the four, then Play's other tracks of the shown app, the name typed
    // for it, and "Boshqa track…"; the choice stays where it is still offered.
    void _fill_tracks();
    // "Boshqa track…": a name Play may take, checked while it is typed.
    void _ask_track_name();

    core::Settings& m_settings;
    bool m_shown = false; // an app was shown
    QString m_app_key; // the app shown, and its package
    QString m_package;
    QHash<QString, QStringList> m_play_tracks; // by package: the tracks beyond the four
    QString m_typed_track; // typed for the app shown
    int m_track_index = 0; // the last track chosen, where "Boshqa track…" goes back to
    QHash<QWidget*, QString> m_tips; // each control's own tooltip, kept while a reason shows
};

} // namespace ferrowick::ui

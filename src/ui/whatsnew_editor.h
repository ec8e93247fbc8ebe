// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"
#include "core/project/whatsnew.h"
#include "core/store/settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace ferrowick::ui {

// One language of the release notes, with its live character counter.
class _LangTab : public QWidget {
    Q_OBJECT
public:
    explicit _LangTab(const QString& locale, QWidget* parent = nullptr);

    // The text trimmed at both ends.
    QString text() const;
    // Replaces the whole text (absent means empty) and updates the counter.
    void set_text(const std::optional<QString>& text);
    void _update_counter();

    QString locale;
    QPlainTextEdit* edit = nullptr;
    QLabel* counter = nullptr;

signals:
    void changed();
};

// The release notes of the selected app: a tab per language, the Play slot plan, reload and save.
class WhatsNewEditor : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewEditor(core::Settings& settings, QWidget* parent = nullptr);

    void load_for(const core::AppInfo& app);
    void reload();
    // The files written; empty while no folder is set. Throws core::FileError and leaves the
    // dirty flag and the texts as they were.
    QStringList save();
    bool dirty() const { return m_dirty; }
    core::LocaleTexts texts() const;
    QStringList problems() const;
    void update_plan();
    void refresh_theme();
    const std::optional<QString>& folder() const { return m_folder; }

    QTabWidget* tabs = nullptr;
    QList<_LangTab*> lang_tabs; // in ORDER
    QLabel* plan_label = nullptr;
    QLabel* path_label = nullptr;
    QPushButton* btn_reload = nullptr;
    QPushButton* btn_save = nullptr;

signals:
    void dirty_changed(bool dirty);

private:
    void _on_changed();
    void _on_save_clicked();

    core::Settings& m_settings;
    std::optional<QString> m_folder;
    std::optional<core::NoteSet> m_last_read;
    bool m_dirty = false;
};

} // namespace ferrowick::ui

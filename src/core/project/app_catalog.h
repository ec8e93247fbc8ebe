// SPDX-License-Identifier: MIT
#pragma once

#include "core/project/scanner.h"

#include <QString>

#include <vector>

namespace ferrowick::core {

class SecretStore;

// The keystore the user saved for an app in the secret store, laid over what its project says:
// a project without a key.properties of its own is signed with it at build time, so a saved
// keystore file that exists is the app's keystore, and the scan's warning about a missing one
// goes. True when the app changed.
bool apply_saved_keystore(AppInfo& app, const QString& store_file);

// The apps of a front end, in one place: a scan's list replaces them, and a version written or
// a keystore saved changes the one app there, so that the table, the panel, the queue and the
// dialogs all read the same record.
class AppCatalog {
public:
    // store: where the saved keystores are read (may be null: none).
    explicit AppCatalog(const SecretStore* store = nullptr)
        : m_store(store)
    { }

    // A scan's list replaces the apps, with the keystores the user saved laid over it.
    AppCatalog& operator=(std::vector<AppInfo> apps);

    const std::vector<AppInfo>& list() const { return m_apps; }
    operator const std::vector<AppInfo>&() const { return m_apps; }
    std::size_t size() const { return m_apps.size(); }
    bool empty() const { return m_apps.empty(); }
    const AppInfo& operator[](std::size_t i) const { return m_apps[i]; }
    // For the scan's late parts (git states) that fill in a record it handed over already.
    AppInfo& operator[](std::size_t i) { return m_apps[i]; }
    auto begin() const { return m_apps.begin(); }
    auto end() const { return m_apps.end(); }

    // The row of the app with this key, or -1.
    int row_of(const QString& key) const;
    const AppInfo* find(const QString& key) const;
    // The version now in the app's file; the row, or -1 when the app is not there.
    int set_version(const QString& key, const QString& name, int code);
    // The keystore file the user saved for the app; the row, or -1 when nothing changed.
    int set_keystore(const QString& key, const QString& store_file);

private:
    const SecretStore* m_store;
    std::vector<AppInfo> m_apps;
};

} // namespace ferrowick::core

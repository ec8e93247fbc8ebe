// SPDX-License-Identifier: MIT
#include "core/project/app_catalog.h"

#include "core/store/secrets.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

bool apply_saved_keystore(AppInfo& app, const QString& store_file)
{
    // A project's own key.properties wins at build time; a saved keystore changes nothing then.
    const bool own_properties
        = app.android_dir && QFileInfo::exists(QDir(*app.android_dir).filePath(u"key.properties"_s));
    if (own_properties || store_file.isEmpty() || !QFileInfo(store_file).isFile())
        return false;
    if (app.keystore_path == store_file && !app.warnings.contains(missing_keystore_warning()))
        return false;
    app.keystore_path = store_file;
    app.warnings.removeAll(missing_keystore_warning());
    return true;
}

AppCatalog& AppCatalog::operator=(std::vector<AppInfo> apps)
{
    m_apps = std::move(apps);
    if (!m_store)
        return *this;
    for (AppInfo& app : m_apps) {
        try {
            apply_saved_keystore(app, m_store->keystore_creds(app.key).store_file);
        } catch (const std::exception&) {
            // A store that cannot be opened now leaves the scan's view; the build reads it again.
        }
    }
    return *this;
}

int AppCatalog::row_of(const QString& key) const
{
    for (std::size_t i = 0; i < m_apps.size(); ++i)
        if (m_apps[i].key == key)
            return int(i);
    return -1;
}

const AppInfo* AppCatalog::find(const QString& key) const
{
    const int row = row_of(key);
    return row < 0 ? nullptr : &m_apps[std::size_t(row)];
}

int AppCatalog::set_version(const QString& key, const QString& name, int code)
{
    const int row = row_of(key);
    if (row >= 0) {
        m_apps[std::size_t(row)].version_name = name;
        m_apps[std::size_t(row)].version_code = code;
    }
    return row;
}

int AppCatalog::set_keystore(const QString& key, const QString& store_file)
{
    const int row = row_of(key);
    if (row < 0 || !apply_saved_keystore(m_apps[std::size_t(row)], store_file))
        return -1;
    return row;
}

} // namespace ferrowick::core

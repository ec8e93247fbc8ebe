// SPDX-License-Identifier: MIT
#include "core/store/secrets.h"

#include "core/base/fileio.h"
#include "core/base/json_members_p.h"
#include "core/base/paths.h"
#include "core/base/wipe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

constexpr qsizetype MAGIC_SIZE = 4;
constexpr qsizetype MIN_REDACT_LENGTH = 4; // code points
const std::string SA_KEY = "sa_json";
const QString KEYSTORE_PREFIX = u"keystore:"_s;

std::string _utf8(const QString& text)
{
    return text.toStdString();
}

QString _qt(const std::string& text)
{
    return members::text(text);
}

qsizetype _code_points(const QString& text)
{
    qsizetype count = 0;
    for (const QChar c : text) {
        if (!c.isLowSurrogate())
            ++count;
    }
    return count;
}

std::vector<std::string> _sorted_keys(const ordered_json& entries)
{
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& item : entries.items())
        keys.push_back(item.key());
    // Byte order of UTF-8 is code-point order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

std::shared_ptr<Cipher> make_cipher()
{
#ifdef Q_OS_WIN
    try {
        return std::make_shared<WindowsDPAPICipher>();
    } catch (const CipherError&) {
        // DPAPI libraries could not be loaded: the keyring cipher below.
    }
#endif
    return std::make_shared<KeyringCipher>();
}

SecretStore::SecretStore(std::optional<QString> path, std::shared_ptr<Cipher> cipher)
    : m_path(path ? std::move(*path) : secrets_file())
    , m_cipher(cipher ? std::move(cipher) : make_cipher())
{ }

ordered_json& SecretStore::_load() const
{
    if (m_cache)
        return *m_cache;
    if (!QFileInfo::exists(m_path)) {
        m_cache = ordered_json::object();
        return *m_cache;
    }
    std::optional<QByteArray> content = read_file(m_path);
    if (!content)
        throw FileError(QString(u"Faylni o'qib bo'lmadi: "_s + QDir::toNativeSeparators(m_path)).toStdString());
    if (!content->startsWith(QByteArrayView(MAGIC, MAGIC_SIZE)))
        throw CipherError(QString(u"Sirlar fayli tanilmadi: "_s + QDir::toNativeSeparators(m_path)).toStdString());

    QByteArray plain = m_cipher->decrypt(content->sliced(MAGIC_SIZE));
    QString fault;
    // Nesting is limited: get copies a value and _save writes one, both a call per level.
    std::optional<ordered_json> entries = parse_json(plain, &fault);
    wipe(plain);
    if (!entries)
        throw CipherError(QString(u"Sirlar faylining mazmuni yaroqsiz: "_s + fault).toStdString());
    if (!entries->is_object())
        throw CipherError("Sirlar faylining mazmuni yaroqsiz: JSON obyekt emas");
    m_cache = std::move(*entries);
    return *m_cache;
}

void SecretStore::_save()
{
    QByteArray payload = dump_json(*m_cache);
    QByteArray sealed;
    try {
        sealed = m_cipher->encrypt(payload);
    } catch (...) {
        wipe(payload);
        throw;
    }
    wipe(payload);
    const QByteArray content = QByteArray(MAGIC, MAGIC_SIZE) + sealed;
    atomic_write(m_path, unique_tmp_path(m_path), content, true);
}

void SecretStore::_save_or_forget()
{
    try {
        _save();
    } catch (...) {
        // The file holds what it held: the next read takes it from there.
        m_cache.reset();
        m_redact_values.reset();
        throw;
    }
}

ordered_json& SecretStore::_reload() const
{
    m_cache.reset();
    m_redact_values.reset();
    return _load();
}

std::optional<ordered_json> SecretStore::get(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const ordered_json& entries = _load();
    const auto found = entries.find(_utf8(key));
    if (found == entries.end())
        return std::nullopt;
    return *found;
}

ordered_json SecretStore::get(const QString& key, const ordered_json& default_value) const
{
    std::optional<ordered_json> value = get(key);
    return value ? std::move(*value) : default_value;
}

void SecretStore::set(const QString& key, const ordered_json& value)
{
    std::lock_guard lock(m_mutex);
    make_dirs(QFileInfo(m_path).absolutePath(), true);
    const FileLock file_lock(m_path);
    // Another process may have written the file since it was read: its entries stay.
    ordered_json& entries = _reload();
    // operator[] keeps an existing key at its place and appends a new one.
    entries[_utf8(key)] = value;
    m_redact_values.reset();
    _save_or_forget();
}

void SecretStore::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (!QFileInfo::exists(m_path)) {
        if (m_cache && m_cache->erase(_utf8(key)) > 0)
            m_redact_values.reset();
        return;
    }
    const FileLock file_lock(m_path);
    ordered_json& entries = _reload();
    if (entries.erase(_utf8(key)) == 0)
        return;
    m_redact_values.reset();
    _save_or_forget();
}

QStringList SecretStore::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (const std::string& key : _sorted_keys(_load()))
        result.append(_qt(key));
    return result;
}

bool SecretStore::exists() const
{
    return QFileInfo::exists(m_path);
}

bool SecretStore::loaded() const
{
    const std::lock_guard lock(m_mutex);
    return m_cache.has_value();
}

QString SecretStore::set_aside()
{
    std::lock_guard lock(m_mutex);
    if (!QFileInfo::exists(m_path))
        return {};
    const FileLock file_lock(m_path);
    if (!QFileInfo::exists(m_path))
        return {};
    const QString stem = m_path + u'.' + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    // A dangling link is taken too: the rename would not go over it.
    const auto taken = [](const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    QString target = stem + u".bad"_s;
    for (int n = 2; taken(target); ++n)
        target = stem + u'-' + QString::number(n) + u".bad"_s;
    // QFile::rename never replaces an existing file.
    QFile file(m_path);
    if (!file.rename(target))
        throw_file_error(u"Sirlar faylini chetga olib bo'lmadi"_s, m_path, file.errorString());
    m_cache.reset();
    m_redact_values.reset();
    return target;
}

void SecretStore::set_service_account(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    ordered_json parsed;
    try {
        parsed = ordered_json::parse(bytes.cbegin(), bytes.cend());
    } catch (const nlohmann::json::exception& error) {
        wipe(bytes);
        throw ServiceAccountError(QString(u"Service account JSON yaroqsiz: "_s + json_fault_text(error)).toStdString());
    }
    wipe(bytes);

    QStringList missing;
    for (const char* member : { "client_email", "private_key", "type" }) {
        if (!parsed.is_object() || !parsed.contains(member))
            missing.append(QString::fromLatin1(member));
    }
    if (!missing.isEmpty())
        throw ServiceAccountError(
            QString(u"Bu fayl service-account kaliti emas — yetishmayapti: "_s + missing.join(u", "_s)).toStdString());

    const ordered_json& type = parsed["type"];
    if (!type.is_string() || type.get<std::string>() != "service_account") {
        std::string message = "JSON turi 'service_account' emas: ";
        if (type.is_string()) {
            message += '\'';
            message += type.get_ref<const std::string&>();
            message += '\'';
        } else {
            message += type.dump();
        }
        throw ServiceAccountError(message);
    }
    set(_qt(SA_KEY), _utf8(text));
}

std::optional<QString> SecretStore::service_account_email() const
{
    const std::optional<ordered_json> stored = get(_qt(SA_KEY));
    if (!stored || !stored->is_string())
        return std::nullopt;
    const std::string& text = stored->get_ref<const std::string&>();
    if (text.empty())
        return std::nullopt;
    const ordered_json parsed = ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    const auto email = parsed.find("client_email");
    if (email == parsed.end() || !email->is_string())
        return std::nullopt;
    return _qt(email->get<std::string>());
}

bool SecretStore::has_service_account() const
{
    const std::optional<ordered_json> stored = get(_qt(SA_KEY));
    return stored && stored->is_string() && !stored->get_ref<const std::string&>().empty();
}

KeystoreCreds SecretStore::keystore_creds(const QString& app_key) const
{
    KeystoreCreds creds;
    const std::optional<ordered_json> stored = get(KEYSTORE_PREFIX + app_key);
    if (!stored || !stored->is_object())
        return creds;
    members::read(*stored, "storePassword", creds.store_password);
    members::read(*stored, "keyPassword", creds.key_password);
    members::read(*stored, "keyAlias", creds.key_alias);
    members::read(*stored, "storeFile", creds.store_file);
    return creds;
}

void SecretStore::set_keystore_creds(const QString& app_key, const QString& store_password, const QString& key_password,
    const QString& key_alias, const QString& store_file)
{
    ordered_json record = ordered_json::object();
    record["storePassword"] = _utf8(store_password);
    record["keyPassword"] = _utf8(key_password);
    record["keyAlias"] = _utf8(key_alias);
    record["storeFile"] = _utf8(store_file);
    set(KEYSTORE_PREFIX + app_key, record);
}

QString redact(const QString& text, const SecretStore& store)
{
    if (text.isEmpty())
        return text;
    QStringList candidates;
    try {
        std::lock_guard lock(store.m_mutex);
        if (!store.m_redact_values) {
            const ordered_json& entries = store._load();
            QStringList values;
            const auto add = [&](const ordered_json& value) {
                if (!value.is_string())
                    return;
                QString candidate = _qt(value.get_ref<const std::string&>());
                if (_code_points(candidate) >= MIN_REDACT_LENGTH)
                    values.append(std::move(candidate));
            };
            for (const std::string& key : _sorted_keys(entries)) {
                const ordered_json& value = entries.at(key);
                if (value.is_object()) {
                    for (const auto& member : value.items())
                        add(member.value());
                } else {
                    add(value);
                }
            }
            // Longer values go first: replacing a short value that is part of a longer one
            // would leave the rest of the longer secret in the text.
            std::stable_sort(values.begin(), values.end(),
                [](const QString& a, const QString& b) { return _code_points(a) > _code_points(b); });
            store.m_redact_values = std::move(values);
        }
        candidates = *store.m_redact_values;
    } catch (...) {
        return text;
    }

    QString result = text;
    for (const QString& candidate : std::as_const(candidates))
        result.replace(candidate, u"***"_s);
    return result;
}

QString redact(const QString& text)
{
    if (text.isEmpty())
        return text;
    try {
        const SecretStore store;
        return redact(text, store);
    } catch (...) {
        return text;
    }
}

} // namespace ferrowick::core

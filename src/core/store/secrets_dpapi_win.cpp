// SPDX-License-Identifier: MIT
#include "core/store/secrets.h"

#ifdef Q_OS_WIN

// wincrypt.h needs the base types of windows.h, which leaves it out under WIN32_LEAN_AND_MEAN.
#include <windows.h>

#include <wincrypt.h>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// Optional entropy for both directions: a file sealed with another value does not open.
constexpr char _ENTROPY[] = "FerrowickGUI/secrets/entropy1";
static_assert(sizeof(_ENTROPY) - 1 == 29);

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN_FLAG = 1;

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using UnprotectFn
    = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);

DATA_BLOB _blob(const QByteArray& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    // DPAPI reads the input blobs only.
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return blob;
}

// FARPROC goes through void (*)(): GCC's -Wcast-function-type (in -Wextra) lets that one
// function type convert to any other.
template <class Fn> Fn _proc(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

struct WindowsDPAPICipher::Api {
    HMODULE crypt32 = nullptr;
    HMODULE kernel32 = nullptr;
    ProtectFn protect = nullptr;
    UnprotectFn unprotect = nullptr;
    LocalFreeFn local_free = nullptr;

    // Copies the output blob and releases it; wipe clears the copy's source first.
    QByteArray take(DATA_BLOB& out, bool wipe) const
    {
        QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
        if (wipe)
            SecureZeroMemory(out.pbData, out.cbData);
        local_free(out.pbData);
        return result;
    }
};

WindowsDPAPICipher::WindowsDPAPICipher()
    : m_api(std::make_unique<Api>())
{
    m_api->crypt32 = LoadLibraryW(L"crypt32.dll");
    m_api->kernel32 = LoadLibraryW(L"kernel32.dll");
    if (m_api->crypt32 && m_api->kernel32) {
        m_api->protect = _proc<ProtectFn>(m_api->crypt32, "CryptProtectData");
        m_api->unprotect = _proc<UnprotectFn>(m_api->crypt32, "CryptUnprotectData");
        m_api->local_free = _proc<LocalFreeFn>(m_api->kernel32, "LocalFree");
    }
    if (!m_api->protect || !m_api->unprotect || !m_api->local_free) {
        if (m_api->crypt32)
            FreeLibrary(m_api->crypt32);
        if (m_api->kernel32)
            FreeLibrary(m_api->kernel32);
        throw CipherError("DPAPI kutubxonalarini yuklab bo'lmadi");
    }
}

WindowsDPAPICipher::~WindowsDPAPICipher()
{
    FreeLibrary(m_api->crypt32);
    FreeLibrary(m_api->kernel32);
}

QString WindowsDPAPICipher::name() const
{
    return u"dpapi"_s;
}

QByteArray WindowsDPAPICipher::encrypt(const QByteArray& plain)
{
    const QByteArray entropy(_ENTROPY, sizeof(_ENTROPY) - 1);
    DATA_BLOB in = _blob(plain);
    DATA_BLOB extra = _blob(entropy);
    DATA_BLOB out { 0, nullptr };
    if (!m_api->protect(&in, L"FerrowickGUI", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN_FLAG, &out)) {
        const DWORD code = GetLastError();
        throw CipherError(QString(u"DPAPI shifrlash amalga oshmadi (xato %1)"_s.arg(code)).toStdString());
    }
    return m_api->take(out, false);
}

QByteArray WindowsDPAPICipher::decrypt(const QByteArray& sealed)
{
    const QByteArray entropy(_ENTROPY, sizeof(_ENTROPY) - 1);
    DATA_BLOB in = _blob(sealed);
    DATA_BLOB extra = _blob(entropy);
    DATA_BLOB out { 0, nullptr };
    if (!m_api->unprotect(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN_FLAG, &out))
        throw CipherError("Sirlarni ochib bo'lmadi. Odatda sabab: fayl boshqa Windows foydalanuvchisi/PC'da "
                          "yaratilgan. Sozlamalardan sirlarni qaytadan kiriting.");
    return m_api->take(out, true);
}

} // namespace ferrowick::core

#endif // Q_OS_WIN

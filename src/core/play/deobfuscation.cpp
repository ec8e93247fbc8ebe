// SPDX-License-Identifier: MIT
// Finding a release build's mapping and native symbols, and packing Flutter's symbols for Play.
#include "core/play/deobfuscation.h"
#include "core/play/zip_path_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace ferrowick::core {

namespace {

// Flutter's file name of an ABI's symbols, and the ABI folder Play expects.
QString _abi_of(const QString& file_name)
{
    static const QList<std::pair<QString, QString>> abis { { u"app.android-arm64.symbols"_s, u"arm64-v8a"_s },
        { u"app.android-arm.symbols"_s, u"armeabi-v7a"_s }, { u"app.android-x64.symbols"_s, u"x86_64"_s },
        { u"app.android-x86.symbols"_s, u"x86"_s } };
    for (const auto& [name, abi] : abis)
        if (file_name == name)
            return abi;
    return {};
}

QFileInfoList _symbols_in(const QString& folder)
{
    QFileInfoList out;
    for (const QFileInfo& info : QDir(folder).entryInfoList({ u"*.symbols"_s }, QDir::Files, QDir::Name))
        if (!_abi_of(info.fileName()).isEmpty())
            out << info;
    return out;
}

// Left from an earlier build: written before the bundle's build began. A folder of symbols is
// as new as its newest file.
bool _older(const QString& path, const std::optional<QDateTime>& built_since)
{
    if (!built_since)
        return false;
    const QFileInfo info(path);
    QDateTime written = info.lastModified();
    if (info.isDir()) {
        written = {};
        for (const QFileInfo& symbols : _symbols_in(path))
            if (!written.isValid() || symbols.lastModified() > written)
                written = symbols.lastModified();
    }
    return written.isValid() && written < *built_since;
}

// The file found is kept only when it is from the bundle's build.
void _keep_unless_older(DeobfuscationFile& file, const QString& found, const std::optional<QDateTime>& built_since)
{
    if (_older(found, built_since)) {
        file.older = true;
        file.looked = found;
    } else {
        file.path = found;
    }
}

} // namespace

std::vector<DeobfuscationFile> find_deobfuscation_files(
    const QString& aab_path, const std::optional<QDateTime>& built_since)
{
    const QFileInfo aab(aab_path);
    const QString variant = aab.dir().dirName().isEmpty() ? u"release"_s : aab.dir().dirName();
    // {outputs}/bundle/{variant}/app-release.aab
    QDir outputs = aab.dir();
    outputs.cdUp();
    outputs.cdUp();
    const QString base = outputs.absolutePath();

    DeobfuscationFile mapping { u"proguard"_s, {}, base + u"/mapping/"_s + variant + u"/mapping.txt"_s };
    if (QFileInfo(mapping.looked).isFile())
        _keep_unless_older(mapping, mapping.looked, built_since);

    DeobfuscationFile native { u"nativeCode"_s, {}, {} };
    const QString gradle = base + u"/native-debug-symbols/"_s + variant + u"/native-debug-symbols.zip"_s;
    const QString flutter = base + u"/symbols"_s;
    if (QFileInfo(gradle).isFile())
        _keep_unless_older(native, gradle, built_since);
    else if (!_symbols_in(flutter).isEmpty())
        _keep_unless_older(native, flutter, built_since);
    else
        native.looked = gradle + u", "_s + flutter + u"/*.symbols"_s;
    return { mapping, native };
}

qint64 deobfuscation_size(const DeobfuscationFile& file)
{
    const QFileInfo info(file.path);
    if (file.path.isEmpty() || !info.exists())
        return 0;
    if (info.isFile())
        return info.size();
    qint64 total = 0;
    for (const QFileInfo& symbols : _symbols_in(file.path))
        total += symbols.size();
    return total;
}

void pack_native_symbols(const QString& folder, const QString& zip_path)
{
    const QFileInfoList files = _symbols_in(folder);
    if (files.isEmpty())
        throw std::runtime_error(u"%1 papkasida Flutter *.symbols fayllari yo'q"_s.arg(folder).toStdString());
    int error = 0;
    zip_t* archive = zip_open(_zip_path(zip_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error(u"ZIP arxiv yaratilmadi: %1"_s.arg(zip_path).toStdString());
    for (const QFileInfo& info : files) {
        zip_source_t* source = zip_source_file(archive, _zip_path(info.absoluteFilePath()).constData(), 0, -1);
        const QByteArray entry = (_abi_of(info.fileName()) + u"/libapp.so.dbg"_s).toUtf8();
        if (!source || zip_file_add(archive, entry.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error(u"ZIP arxivga qo'shib bo'lmadi: %1"_s.arg(info.fileName()).toStdString());
        }
    }
    if (zip_close(archive) != 0) {
        const QString detail = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw std::runtime_error(u"ZIP arxiv yozilmadi: %1 (%2)"_s.arg(zip_path, detail).toStdString());
    }
}

} // namespace ferrowick::core

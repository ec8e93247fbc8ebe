// SPDX-License-Identifier: MIT
#include "support/listing_images.h"

#include "support/fixtures.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace ferrowick::test {

QByteArray image_bytes(QSize size, const char* format, int seed, qint64 at_least)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 47) % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        return {};
    if (bytes.size() < at_least)
        bytes.append(QByteArray(at_least - bytes.size(), '\0'));
    return bytes;
}

bool write_image(const QString& path, QSize size, const char* format, int seed, qint64 at_least)
{
    const QByteArray bytes = image_bytes(size, format, seed, at_least);
    return !bytes.isEmpty() && write_file(path, bytes);
}

} // namespace ferrowick::test

// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// Small real images for the store listing's tests, drawn at run time.
namespace ferrowick::test {

// An image of `size` in `format` ("png" or "jpeg") filled with a colour from `seed`, so that two
// seeds give two files; padded after its end with bytes to at least `at_least` (a file too big
// for Play whose header still reads as the image).
QByteArray image_bytes(QSize size, const char* format = "png", int seed = 0, qint64 at_least = 0);
// The same written to `path` (folders made).
bool write_image(const QString& path, QSize size, const char* format = "png", int seed = 0, qint64 at_least = 0);

} // namespace ferrowick::test

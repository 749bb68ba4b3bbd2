#include "mainwindow/cursorfile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "common/fault.h"

namespace vc {

namespace {

// The file starts with a directory: reserved 0, type (1 icon, 2 cursor), image count, then
// 16 bytes per image; a cursor keeps its hot spot where an icon keeps planes and bit count.
constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;
constexpr quint16 kIconType = 1;
constexpr quint16 kCursorType = 2;

quint16 readWord(const QByteArray& bytes, int offset) {
    return static_cast<quint16>(static_cast<quint8>(bytes[offset]) |
                                (static_cast<quint8>(bytes[offset + 1]) << 8));
}

}  // namespace

QCursor LoadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Fault(
            QStringLiteral("Could not load the picture %1: %2").arg(path, file.errorString()), 481);
    QByteArray bytes = file.readAll();

    const auto invalid = [&path] {
        return Fault(QStringLiteral("Invalid picture: %1").arg(path), 481);
    };
    if (bytes.size() < kHeaderSize + kEntrySize) throw invalid();
    const quint16 type = readWord(bytes, 2);
    if (readWord(bytes, 0) != 0 || (type != kIconType && type != kCursorType) ||
        readWord(bytes, 4) == 0)
        throw invalid();

    int hotX = -1;  // QCursor's "centre"
    int hotY = -1;
    if (type == kCursorType) {
        hotX = readWord(bytes, kHeaderSize + 4);
        hotY = readWord(bytes, kHeaderSize + 6);
        // Read as an icon: the images are stored the same way. Planes 1 and 32 bits per pixel
        // stand where the hot spot was, so the reader takes the image's own header for depth.
        bytes[2] = static_cast<char>(kIconType);
        bytes[kHeaderSize + 4] = 1;
        bytes[kHeaderSize + 5] = 0;
        bytes[kHeaderSize + 6] = 0;
        bytes[kHeaderSize + 7] = 0;
    }

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const QImage image = reader.read();
    if (image.isNull()) throw invalid();
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

}  // namespace vc

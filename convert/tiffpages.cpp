/*
 * Counts the pages of a classic TIFF by following its chain of image directories. The chain starts
 * at the offset in bytes 4..7 of the header, and each directory ends with the offset of the next
 * one.
 */
#include "convert/tiffpages.h"

#include <QFile>
#include <cstdint>
#include <set>

namespace vc {

namespace {

// Reads an unsigned number of `bytes` bytes at `offset` in the file's byte order.
bool readNumber(QFile& file, qint64 offset, int bytes, bool bigEndian, std::uint32_t& value) {
    // Holds at most four bytes; the callers read two or four.
    unsigned char buffer[4] = {};
    if (!file.seek(offset) || file.read(reinterpret_cast<char*>(buffer), bytes) != bytes)
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) {
        // Little-endian files put the most significant byte last, so the bytes are read from the
        // end.
        const int at = bigEndian ? i : bytes - 1 - i;
        value = (value << 8) | buffer[at];
    }
    return true;
}

}  // namespace

int CountTiffPages(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray head = file.read(4);
    bool bigEndian = false;
    if (head == QByteArray("II\x2a\x00", 4))
        bigEndian = false;
    else if (head == QByteArray("MM\x00\x2a", 4))
        bigEndian = true;
    else
        return -1;
    std::uint32_t offset = 0;
    if (!readNumber(file, 4, 4, bigEndian, offset)) return -1;
    std::set<std::uint32_t> seen;
    int pages = 0;
    while (offset != 0) {
        // An offset seen before would repeat forever, so the file is rejected instead.
        if (!seen.insert(offset).second) return -1;  // a loop in the chain
        std::uint32_t entries = 0;
        if (!readNumber(file, offset, 2, bigEndian, entries)) return -1;
        ++pages;
        // The next offset follows the 12-byte entries. For example, offset 8 with 10 entries puts
        // it at 8+2+120 = 130. The 64-bit sum avoids overflow.
        if (!readNumber(file, qint64{offset} + 2 + qint64{entries} * 12, 4, bigEndian, offset))
            return -1;
    }
    return pages;
}

}  // namespace vc

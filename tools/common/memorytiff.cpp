/*
 * Gives libtiff callbacks that read, write and seek in a MemoryTiff's byte vector, so a TIFF can
 * be built or parsed entirely in memory. open() rewinds the position and passes the struct itself
 * as libtiff's handle. Each callback casts that handle back and works on its one shared position.
 * Closing does nothing, so the bytes stay in the MemoryTiff after libtiff is done, and mapping is
 * declined.
 */
#include "memorytiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace memorytiff {

namespace {

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryTiff*>(handle);
    // Reading at or past the end returns 0 bytes. A short tail returns only what is left: with 10
    // bytes remaining and 64 asked, it returns 10.
    if (file->position >= file->bytes.size()) return 0;
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                               file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryTiff*>(handle);
    const auto end = file->position + static_cast<std::uint64_t>(size);
    // A write past the end grows the vector first, which zero-fills any gap left by an earlier
    // seek beyond the end.
    if (end > file->bytes.size()) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position = end;
    return size;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryTiff*>(handle);
    switch (whence) {
        case SEEK_SET:
            file->position = offset;
            break;
        case SEEK_CUR:
            file->position += offset;
            break;
        case SEEK_END:
            file->position = file->bytes.size() + offset;
            break;
        default:
            // An unknown whence returns -1 as a toff_t and leaves the position as it was.
            return static_cast<toff_t>(-1);
    }
    return file->position;
}

int closeMemory(thandle_t) {
    return 0;
}

toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<MemoryTiff*>(handle)->bytes.size();
}

// Returning 0 reports that the file cannot be mapped, so libtiff goes through readMemory instead.
int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* open(MemoryTiff& file, const char* mode, TIFFOpenOptions* options) {
    file.position = 0;
    return TIFFClientOpenExt("memory", mode, &file, readMemory, writeMemory, seekMemory,
                             closeMemory, sizeOfMemory, mapNothing, unmapNothing, options);
}

// A strip as tall as the image puts all of it in one strip. The && chain stops at the first field
// libtiff refuses.
bool setG4Fields(TIFF* tiff, int width, int height) {
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
}

}  // namespace memorytiff

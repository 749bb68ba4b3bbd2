#include "tiffwriter.h"

#include "conversionerror.h"
#include "tifferrors.h"

#include "tools/common/safety.h"

#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace djvuconvert {
namespace {

std::uint32_t roundUp16(int value) {
    return static_cast<std::uint32_t>((value + 15) / 16 * 16);
}

// A PDF page is at least 3 units (1/24 inch) on a side; readers draw a smaller one wrongly
// (MuPDF as a square of one unit). A page of a few pixels gets a resolution at which it is
// that large, and so comes out with every pixel in place.
float resolutionOf(const EncodedPage& page) {
    const float dpi = static_cast<float>(page.dpi > 0 ? page.dpi : 300);
    constexpr float kMinimumInches = 3.0F / 72;
    return std::min({dpi, static_cast<float>(page.width) / kMinimumInches,
                     static_cast<float>(page.height) / kMinimumInches});
}

// libtiff's input and output on our descriptor. libtiff takes a short write for a failure
// without a cause; here a write goes on until everything is written or the system says
// why it cannot be (ENOSPC on a full disk), and that cause is kept for the reason.
TiffWriter::File& fileOf(thandle_t handle) {
    return *static_cast<TiffWriter::File*>(handle);
}

tmsize_t readFile(thandle_t handle, void* data, tmsize_t size) {
    for (;;) {
        const ssize_t got = ::read(fileOf(handle).fd, data, static_cast<std::size_t>(size));
        if (got >= 0 || errno != EINTR) return got;
    }
}

tmsize_t writeFile(thandle_t handle, void* data, tmsize_t size) {
    TiffWriter::File& file = fileOf(handle);
    const auto* bytes = static_cast<const char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t written =
            ::write(file.fd, bytes + done, static_cast<std::size_t>(size - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (file.writeError < 0) file.writeError = written < 0 ? errno : ENOSPC;
            return -1;
        }
        done += written;
    }
    return done;
}

toff_t seekFile(thandle_t handle, toff_t offset, int whence) {
    return static_cast<toff_t>(::lseek(fileOf(handle).fd, static_cast<off_t>(offset), whence));
}

int closeFile(thandle_t handle) {
    TiffWriter::File& file = fileOf(handle);
    if (file.fd < 0) return 0;
    const int result = ::close(file.fd);
    file.fd = -1;
    if (result != 0 && file.writeError < 0) file.writeError = errno;
    return result;
}

toff_t sizeOfFile(thandle_t handle) {
    struct stat info {};
    return fstat(fileOf(handle).fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

}  // namespace

TiffWriter::TiffWriter(int fd, const std::string& name, int pageCount) : m_pageCount(pageCount) {
    m_file.fd = fd;
    m_tiff = TIFFClientOpen(name.c_str(), "wm", &m_file, readFile, writeFile, seekFile, closeFile,
                            sizeOfFile, mapNothing, unmapNothing);
    if (!m_tiff) {
        closeFile(&m_file);  // no destructor runs for a writer that was never made
        fail("cannot write TIFF");
    }
}

TiffWriter::~TiffWriter() {
    if (m_tiff) TIFFClose(m_tiff);
    closeFile(&m_file);
}

void TiffWriter::fail(const std::string& what) {
    throw ConversionError(
        toolcontract::ExitFailed,
        what + ": " +
            (m_file.writeError >= 0 ? toolsafety::writeFailureText(m_file.writeError)
                                    : lastTiffError()));
}

void TiffWriter::addPage(const EncodedPage& page, int index) {
    TIFF* t = m_tiff;
    const bool twoColour = page.kind == EncodedPage::Kind::TwoColourG4;
    const bool g4 = page.kind == EncodedPage::Kind::G4 || twoColour;
    const bool indexed = page.kind == EncodedPage::Kind::Indexed || twoColour;
    const bool flate = page.kind == EncodedPage::Kind::FlateColour;
    const bool colour = page.kind == EncodedPage::Kind::JpegColour || flate;
    // tiff2pdf sends every 1-bit picture out labelled as CCITT, whatever its coding in the
    // TIFF, so one bit an index must be G4 here.
    if (page.kind == EncodedPage::Kind::Indexed && page.bitsPerIndex < 2)
        throw std::logic_error("an indexed page of one bit must be coded as G4");
    const float dpi = resolutionOf(page);
    bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
              TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE,
                           g4        ? 1
                           : indexed ? page.bitsPerIndex
                                     : 8) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi) &&
              TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi) &&
              TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(index),
                           static_cast<std::uint16_t>(m_pageCount));
    // The colour map has an entry for every possible index, in 16 bits a channel.
    const std::size_t entries = indexed ? std::size_t{1} << page.bitsPerIndex : 0;
    std::vector<std::uint16_t> map(3 * entries, 0);
    for (std::size_t i = 0; i < page.palette.size() && i < entries; ++i) {
        map[i] = static_cast<std::uint16_t>((page.palette[i] >> 16 & 0xff) * 257);
        map[entries + i] = static_cast<std::uint16_t>((page.palette[i] >> 8 & 0xff) * 257);
        map[2 * entries + i] = static_cast<std::uint16_t>((page.palette[i] & 0xff) * 257);
    }
    if (ok && indexed) {
        ok = TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
             TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                          map.data() + 2 * entries);
    }
    if (ok && g4) {
        // A two-colour page's indices are the G4 code's runs: index 1 where it codes black.
        ok = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
             (twoColour || TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE)) &&
             TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height)) &&
             TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(page.data.data()),
                               static_cast<tmsize_t>(page.data.size())) >= 0;
    } else if (ok && indexed) {
        ok = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height)) &&
             TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(page.data.data()),
                               static_cast<tmsize_t>(page.data.size())) >= 0;
    } else if (ok && flate) {
        ok = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height)) &&
             TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(page.data.data()),
                               static_cast<tmsize_t>(page.data.size())) >= 0;
    } else if (ok) {
        ok = TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                          colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK) &&
             TIFFSetField(t, TIFFTAG_TILEWIDTH, roundUp16(page.width)) &&
             TIFFSetField(t, TIFFTAG_TILELENGTH, roundUp16(page.height)) &&
             TIFFSetField(t, TIFFTAG_JPEGTABLES, static_cast<std::uint32_t>(page.tables.size()),
                          page.tables.data());
        if (ok && colour) {
            float referenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
            ok = TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2) &&
                 TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
        }
        ok = ok && TIFFWriteRawTile(t, 0, const_cast<std::uint8_t*>(page.data.data()),
                                    static_cast<tmsize_t>(page.data.size())) >= 0;
    }
    if (!ok || !TIFFWriteDirectory(t) || m_file.writeError >= 0)
        fail("cannot write TIFF page " + std::to_string(index + 1));
}

void TiffWriter::close() {
    TIFF* t = m_tiff;
    m_tiff = nullptr;
    const bool flushed = TIFFFlush(t) == 1;
    // TIFFClose reports nothing; the close itself is checked in closeFile().
    TIFFClose(t);
    if (!flushed || m_file.writeError >= 0) fail("cannot write TIFF");
}

}  // namespace djvuconvert

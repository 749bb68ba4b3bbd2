#pragma once

#include "pageimage.h"

#include <string>

typedef struct tiff TIFF;

namespace djvuconvert {

// Writes already compressed pages into a multi-page TIFF laid out so that tiff2pdf
// copies the data into the PDF untouched:
//  - G4 pages as one strip holding the whole page;
//  - indexed-colour pages as one Deflate strip holding the whole page, no predictor
//    (tiff2pdf copies that as a FlateDecode image with an Indexed colour space);
//  - JPEG pages as one tile covering the whole page, the tables in JPEGTables. The
//    tile's size is rounded up to a multiple of 16 as TIFF requires, while the JPEG
//    stream itself has the page's exact size, because tiff2pdf copies the stream as it
//    is and gives the PDF image the page's size.
// (tiff2pdf miscounts its own output when it copies JPEG strips, and copies the padding
// of a larger JPEG tile as picture; this layout avoids both.)
//
// Every write, the final flush and the close are checked: a full disk or any other failure
// to write ends in a ConversionError that names the cause ("no space left on the device").
class TiffWriter final {
public:
    // Takes over `fd`. Throws ConversionError on failure.
    TiffWriter(int fd, const std::string& name, int pageCount);
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // Adds page `index` (0-based); pages must come in order and not be Failed.
    void addPage(const EncodedPage& page, int index);
    // Flushes and closes the file. Throws ConversionError on failure.
    void close();

    // The file as libtiff sees it: writes that write everything or fail with the cause kept.
    struct File {
        int fd = -1;
        int writeError = -1;  // errno of the first failed write or close; -1 while none failed
    };

private:
    [[noreturn]] void fail(const std::string& what);

    File m_file;
    TIFF* m_tiff = nullptr;
    int m_pageCount;
};

}  // namespace djvuconvert

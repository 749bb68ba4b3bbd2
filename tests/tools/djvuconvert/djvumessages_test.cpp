// DjVuLibre's errors arrive by name when its catalog was skipped at start-up; they must
// read as they would have had the catalog been loaded.

#include "tools/common/djvumessages.h"

#include <gtest/gtest.h>

#include <string>

using djvuconvert::readableMessage;

namespace {

// Builds the text DjVuLibre gives for a message it could not look up: a fixed header, the name
// after a control byte, and any parameter lines appended exactly as given.
std::string byName(const std::string& name, const std::string& parameters = {}) {
    return "** Unrecognized DjVu Message:\n\t** Message name:  \003" + name + parameters;
}

TEST(DjVuMessages, WordsErrorsThatArriveByNameFromDjVuLibresCatalog) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Catalog names are worded with their parameters filled in, an unknown name comes back bare,
    // and text that is already worded passes through unchanged.
    const Case cases[] = {
        {"body text, number dropped", byName("IFFByteStream.corrupt_mangled"),
         "[1-] Corrupted IFF file (Mangled chunk boundaries)."},
        {"no number", byName("EOF"), "Unexpected End Of File."},
        {"parameters and entities",
         byName("ByteStream.open_fail",
                "\n\t   Parameter: /tmp/x y.djvu\n\t   Parameter: No such file or directory"),
         "[1-] Failed to open '/tmp/x y.djvu': No such file or directory."},
        {"value attribute, padded number", byName("DjVuFile.page_info", "\n\t   Parameter: 1.5"),
         "1.5 Kb '' Page information."},
        {"not in the catalog", byName("Nowhere.to_be_found"), "Nowhere.to_be_found"},
        {"already worded", "[1-15109] Corrupted IFF file.", "[1-15109] Corrupted IFF file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readableMessage(c.in), c.out);
    }
}

TEST(DjVuMessages, WithoutTheCatalogFilesTheNameStillSaysWhatHappened) {
    // With /nonexistent as the second argument, no catalog can be read, and the bare name is
    // returned.
    EXPECT_EQ(readableMessage(byName("EOF"), "/nonexistent"), "EOF");
}

}  // namespace

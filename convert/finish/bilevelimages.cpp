#include "bilevelimages.h"

#include "jbig2generic.h"

#include <qpdf/Buffer.hh>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <set>
#include <thread>

namespace vellumfinish {

namespace {

// Larger images are left alone: their G4 data are kept as they are.
constexpr long long kMaxPixels = 400'000'000;

// A TIFF file in memory around the G4 data, so that libtiff's decoder can read them.
std::string wrapInTiff(const std::string& data, int width, int height) {
    std::string file = "II*";
    file.push_back('\0');
    const auto u16 = [&](unsigned v) {
        file.push_back(static_cast<char>(v & 0xFF));
        file.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    constexpr int kEntries = 10;
    constexpr std::uint32_t kDataOffset = 8 + 2 + kEntries * 12 + 4;
    u32(8);
    u16(kEntries);
    const auto shortEntry = [&](unsigned tag, unsigned value) {
        u16(tag);
        u16(3);
        u32(1);
        u16(value);
        u16(0);
    };
    const auto longEntry = [&](unsigned tag, std::uint32_t value) {
        u16(tag);
        u16(4);
        u32(1);
        u32(value);
    };
    longEntry(256, static_cast<std::uint32_t>(width));
    longEntry(257, static_cast<std::uint32_t>(height));
    shortEntry(258, 1);  // one bit a pixel
    shortEntry(259, 4);  // CCITT T.6
    shortEntry(262, 0);  // 0 is white
    longEntry(273, kDataOffset);
    shortEntry(277, 1);
    longEntry(278, static_cast<std::uint32_t>(height));  // one strip
    longEntry(279, static_cast<std::uint32_t>(data.size()));
    longEntry(293, 0);  // no uncompressed mode
    u32(0);             // no further directory
    file += data;
    return file;
}

struct MemoryFile {
    const std::string* bytes;
    toff_t at = 0;
    bool failed = false;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const auto left = static_cast<tmsize_t>(file->bytes->size() -
                                            std::min<toff_t>(file->at, file->bytes->size()));
    const tmsize_t count = std::min(size, left);
    if (count > 0)
        std::memcpy(buffer, file->bytes->data() + file->at, static_cast<std::size_t>(count));
    file->at += static_cast<toff_t>(count);
    return count;
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR) offset += file->at;
    if (whence == SEEK_END) offset += file->bytes->size();
    file->at = offset;
    return offset;
}

int closeNothing(thandle_t) {
    return 0;
}

toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes->size();
}

// Bad data are a failed decoding, never a message on standard error. The fax decoder
// reports short or damaged data only as warnings (and fills in white), so those count too.
int noteTiffComplaint(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<MemoryFile*>(user)->failed = true;
    return 1;
}

// The size and polarity of a G4 page image that can be re-encoded.
struct G4Image {
    int width = 0;
    int height = 0;
    bool blackIs1 = false;
};

std::optional<G4Image> g4ImageOf(QPDFObjectHandle image) {
    if (!image.isStream()) return std::nullopt;
    auto dict = image.getDict();
    auto filter = dict.getKey("/Filter");
    auto parms = dict.getKey("/DecodeParms");
    if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
    if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
    if (!filter.isNameAndEquals("/CCITTFaxDecode") || !parms.isDictionary()) return std::nullopt;
    auto bits = dict.getKey("/BitsPerComponent");
    if (!bits.isInteger() || bits.getIntValue() != 1) return std::nullopt;
    auto width = dict.getKey("/Width");
    auto height = dict.getKey("/Height");
    if (!width.isInteger() || !height.isInteger()) return std::nullopt;
    G4Image g4;
    if (width.getIntValue() <= 0 || height.getIntValue() <= 0 ||
        width.getIntValue() * height.getIntValue() > kMaxPixels)
        return std::nullopt;
    g4.width = static_cast<int>(width.getIntValue());
    g4.height = static_cast<int>(height.getIntValue());
    const auto integer = [&](const char* key, long long fallback) {
        auto v = parms.getKey(key);
        return v.isInteger() ? v.getIntValue() : fallback;
    };
    const auto flag = [&](const char* key) {
        auto v = parms.getKey(key);
        return v.isBool() && v.getBoolValue();
    };
    // Only pure G4 as tiff2pdf writes it: no byte alignment, no end-of-line codes.
    if (integer("/K", 0) >= 0 || integer("/Columns", 1728) != g4.width ||
        integer("/Rows", g4.height) != g4.height || flag("/EncodedByteAlign") || flag("/EndOfLine"))
        return std::nullopt;
    g4.blackIs1 = flag("/BlackIs1");
    return g4;
}

struct Job {
    QPDFObjectHandle stream;
    G4Image image;
    std::string raw;
    std::string jbig2;
};

// Decodes and re-encodes one image; `jbig2` stays empty where that does not pay.
void recode(Job& job) {
    auto rows = decodeG4(job.raw, job.image.width, job.image.height);
    if (!rows) return;
    // JBIG2 decodes black as 0; where G4 gave black as 1 the bits are turned over so that
    // the samples stay the same under the image's colour space and decode array.
    if (job.image.blackIs1) {
        for (auto& byte : *rows) byte = static_cast<std::uint8_t>(~byte);
    }
    const BilevelImage image{rows->data(), job.image.width, job.image.height,
                             (static_cast<std::size_t>(job.image.width) + 7) / 8};
    std::string coded = encodeJbig2Generic(image);
    if (coded.size() < job.raw.size()) job.jbig2 = std::move(coded);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeG4(const std::string& data, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::string tiff = wrapInTiff(data, width, height);
    MemoryFile file{&tiff};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, noteTiffComplaint, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, noteTiffComplaint, &file);
    TIFF* tif = TIFFClientOpenExt("G4 image", "rm", &file, readMemory, writeNothing, seekMemory,
                                  closeNothing, sizeOfMemory, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return std::nullopt;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(height));
    const tmsize_t got =
        TIFFReadEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tif);
    if (file.failed || got != static_cast<tmsize_t>(rows.size())) return std::nullopt;
    return rows;
}

int recompressBilevelImages(std::vector<QPDFPageObjectHelper>& pages) {
    std::vector<Job> jobs;
    std::set<QPDFObjGen> seen;
    for (auto& page : pages) {
        for (auto& [name, image] : page.getImages()) {
            if (!seen.insert(image.getObjGen()).second) continue;
            if (const auto g4 = g4ImageOf(image)) jobs.push_back({image, *g4, {}, {}});
        }
    }
    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    // A few images per worker at a time: their data are read and replaced on this thread,
    // as qpdf wants, and only a batch of them is held in memory.
    const std::size_t batch = 4 * static_cast<std::size_t>(workers);
    int recoded = 0;
    for (std::size_t first = 0; first < jobs.size(); first += batch) {
        const std::size_t end = std::min(jobs.size(), first + batch);
        for (std::size_t i = first; i < end; ++i) {
            const auto data = jobs[i].stream.getRawStreamData();
            jobs[i].raw.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        std::atomic<std::size_t> next{first};
        const auto work = [&] {
            for (std::size_t i = next++; i < end; i = next++) {
                try {
                    recode(jobs[i]);
                } catch (const std::exception&) {
                    jobs[i].jbig2.clear();  // the G4 data stay
                }
            }
        };
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < std::min<std::size_t>(workers, end - first); ++t)
            threads.emplace_back(work);
        work();
        for (auto& thread : threads) thread.join();
        for (std::size_t i = first; i < end; ++i) {
            Job& job = jobs[i];
            if (!job.jbig2.empty()) {
                job.stream.replaceStreamData(job.jbig2, QPDFObjectHandle::newName("/JBIG2Decode"),
                                             QPDFObjectHandle::newNull());
                ++recoded;
            }
            job = Job{};
        }
    }
    return recoded;
}

}  // namespace vellumfinish

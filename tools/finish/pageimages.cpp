#include "pageimages.h"

#include "tools/common/safety.h"

#include "colourlayers.h"
#include "jbig2generic.h"
#include "jbig2symbols.h"
#include "layeredpage.h"
#include "memorytiff.h"
#include "streamspill.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace vellumfinish {

namespace {

// Larger images are left alone: their G4 data are kept as they are.
constexpr long long kMaxPixels = 400'000'000;

// Bad data are a failed decoding, never a message on standard error. The fax decoder
// reports short or damaged data only as warnings (and fills in white), so those count too.
int noteTiffComplaint(TIFF*, void* failed, const char*, const char*, va_list) {
    *static_cast<bool*>(failed) = true;
    return 1;
}

// The filter of a stream with one filter and its parameters, whether given alone or as
// arrays of one; null objects for a chain of filters.
std::pair<QPDFObjectHandle, QPDFObjectHandle> onlyFilter(QPDFObjectHandle dict) {
    auto filter = dict.getKey("/Filter");
    auto parms = dict.getKey("/DecodeParms");
    if (filter.isArray())
        filter =
            filter.getArrayNItems() == 1 ? filter.getArrayItem(0) : QPDFObjectHandle::newNull();
    if (parms.isArray())
        parms = parms.getArrayNItems() == 1 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
    return {filter, parms};
}

// The image's width and height, when both are positive and within kMaxPixels together.
std::optional<std::pair<int, int>> sizeOf(QPDFObjectHandle dict) {
    auto width = dict.getKey("/Width");
    auto height = dict.getKey("/Height");
    if (!width.isInteger() || !height.isInteger()) return std::nullopt;
    const long long w = width.getIntValue(), h = height.getIntValue();
    if (w <= 0 || h <= 0 || w > kMaxPixels || h > kMaxPixels || w * h > kMaxPixels)
        return std::nullopt;
    return std::pair{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<G4Image> g4ImageOf(QPDFObjectHandle image) {
    if (!image.isStream()) return std::nullopt;
    auto dict = image.getDict();
    auto [filter, parms] = onlyFilter(dict);
    if (!filter.isNameAndEquals("/CCITTFaxDecode") || !parms.isDictionary()) return std::nullopt;
    auto bits = dict.getKey("/BitsPerComponent");
    if (!bits.isInteger() || bits.getIntValue() != 1) return std::nullopt;
    const auto size = sizeOf(dict);
    if (!size) return std::nullopt;
    G4Image g4;
    std::tie(g4.width, g4.height) = *size;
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

bool hasIndexedColours(QPDFObjectHandle dict) {
    auto space = dict.getKey("/ColorSpace");
    return space.isArray() && space.getArrayNItems() > 0 &&
           space.getArrayItem(0).isNameAndEquals("/Indexed");
}

// The size, bits and colour table of an indexed image, whatever its filter.
std::optional<IndexedImage> paletteImageOf(QPDFObjectHandle dict) {
    for (const char* key : {"/SMask", "/Mask", "/Decode", "/ImageMask"})
        if (dict.hasKey(key)) return std::nullopt;
    auto bits = dict.getKey("/BitsPerComponent");
    auto space = dict.getKey("/ColorSpace");
    const auto size = sizeOf(dict);
    if (!bits.isInteger() || !size || !space.isArray() || space.getArrayNItems() != 4 ||
        !space.getArrayItem(0).isNameAndEquals("/Indexed"))
        return std::nullopt;
    IndexedImage indexed;
    indexed.bits = static_cast<int>(bits.getIntValue());
    if (indexed.bits != 1 && indexed.bits != 2 && indexed.bits != 4 && indexed.bits != 8)
        return std::nullopt;
    std::tie(indexed.width, indexed.height) = *size;
    auto base = space.getArrayItem(1);
    auto highest = space.getArrayItem(2);
    auto lookup = space.getArrayItem(3);
    if (base.isNameAndEquals("/DeviceGray")) {
        indexed.rgb = false;
    } else if (!base.isNameAndEquals("/DeviceRGB")) {
        return std::nullopt;
    }
    if (!highest.isInteger() || highest.getIntValue() < 0 || highest.getIntValue() > 255)
        return std::nullopt;
    std::string table;
    if (lookup.isString()) {
        table = lookup.getStringValue();
    } else if (lookup.isStream()) {
        const auto data = lookup.getStreamData(qpdf_dl_generalized);
        table.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
        return std::nullopt;
    }
    const std::size_t components = indexed.rgb ? 3 : 1;
    const auto entries = static_cast<std::size_t>(highest.getIntValue()) + 1;
    if (table.size() < entries * components) return std::nullopt;
    for (std::size_t i = 0; i < entries; ++i) {
        Colour c{};
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = static_cast<std::uint8_t>(table[i * components + (indexed.rgb ? k : 0)]);
        indexed.palette.push_back(c);
    }
    return indexed;
}

std::optional<IndexedImage> indexedImageOf(QPDFObjectHandle image) {
    if (!image.isStream()) return std::nullopt;
    auto dict = image.getDict();
    auto [filter, parms] = onlyFilter(dict);
    if (!filter.isNameAndEquals("/FlateDecode")) return std::nullopt;
    if (parms.isDictionary()) {
        auto predictor = parms.getKey("/Predictor");
        if (!predictor.isNull() && !(predictor.isInteger() && predictor.getIntValue() == 1))
            return std::nullopt;
    } else if (!parms.isNull()) {
        return std::nullopt;
    }
    return paletteImageOf(dict);
}

std::optional<std::vector<std::uint8_t>> inflated(const std::string& data, std::size_t size) {
    std::vector<std::uint8_t> out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(data.data()),
                   static_cast<uLong>(data.size())) != Z_OK ||
        length != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

StencilData stencilData(ColourLayer& layer, StreamSpill& spill) {
    StencilData stencil{layer.colour, spill.put(std::move(layer.jbig2)), std::nullopt};
    if (!layer.globals.empty()) stencil.globals = spill.put(std::move(layer.globals));
    return stencil;
}

// A stencil mask of `width` x `height` from its JBIG2 data, with its dictionary if it has one.
QPDFObjectHandle stencilStream(QPDF& pdf, StencilData& stencil, int width, int height,
                               const std::shared_ptr<StreamSpill>& spill) {
    auto mask = pdf.newStream();
    StreamSpill::attach(spill, mask, std::move(stencil.data),
                        QPDFObjectHandle::newName("/JBIG2Decode"));
    auto dict = mask.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
    if (stencil.globals) {
        auto globals = pdf.newStream();
        StreamSpill::attach(spill, globals, std::move(*stencil.globals),
                            QPDFObjectHandle::newNull());
        auto parms = QPDFObjectHandle::newDictionary();
        parms.replaceKey("/JBIG2Globals", globals);
        dict.replaceKey("/DecodeParms", parms);
    }
    return mask;
}

// Splits an indexed image's samples into layers, where that is smaller than `rawBytes`.
void splitIndexed(PageImageRecoder::Job& job, const std::uint8_t* samples, std::size_t rawBytes,
                  StreamSpill& spill) {
    const IndexedImage& indexed = *job.indexed;
    auto layers =
        splitIntoLayers({samples, indexed.width, indexed.height, indexed.bits, indexed.palette});
    // Each layer costs a stream object besides its data.
    if (!layers || layers->codedBytes() + 120 * (layers->layers.size() + 1) >= rawBytes) return;
    job.background = layers->background;
    for (auto& layer : layers->layers) job.layers.push_back(stencilData(layer, spill));
}

// Decodes and re-codes one image; the result stays empty where that does not pay.
void recode(PageImageRecoder::Job& job, const std::string& raw, StreamSpill& spill) {
    if (job.g4) {
        auto rows = decodeG4(raw, job.g4->width, job.g4->height);
        if (!rows) return;
        if (job.indexed) {
            // A page of two colours: the indices are 1 where the code has black, or the
            // other way round without BlackIs1.
            if (!job.g4->blackIs1) {
                for (auto& byte : *rows) byte = static_cast<std::uint8_t>(~byte);
            }
            splitIndexed(job, rows->data(), raw.size(), spill);
            return;
        }
        // JBIG2 decodes black as 0; where G4 gave black as 1 the bits are turned over so
        // that the samples stay the same under the image's colour space and decode array.
        if (job.g4->blackIs1) {
            for (auto& byte : *rows) byte = static_cast<std::uint8_t>(~byte);
        }
        const BilevelImage image{rows->data(), job.g4->width, job.g4->height,
                                 (static_cast<std::size_t>(job.g4->width) + 7) / 8};
        std::string coded = encodeJbig2Generic(image);
        if (coded.size() < raw.size()) job.jbig2 = spill.put(std::move(coded));
        return;
    }
    const IndexedImage& indexed = *job.indexed;
    const std::size_t rowBytes =
        (static_cast<std::size_t>(indexed.width) * static_cast<std::size_t>(indexed.bits) + 7) / 8;
    const auto samples = inflated(raw, rowBytes * static_cast<std::size_t>(indexed.height));
    if (samples) splitIndexed(job, samples->data(), raw.size(), spill);
}

// A colour component of 0-255 as a PDF number that every reader takes back to the same
// byte: a quarter above it, since some readers round and others cut off (MuPDF turned 42,
// written as 0.1647, into 41).
double componentOf(std::uint8_t value) {
    return std::min(1.0, (value + 0.25) / 255.0);
}

std::string colourOperator(const Colour& c, bool rgb) {
    char text[64];
    if (rgb) {
        std::snprintf(text, sizeof text, "%.6f %.6f %.6f rg", componentOf(c[0]), componentOf(c[1]),
                      componentOf(c[2]));
    } else {
        std::snprintf(text, sizeof text, "%.6f g", componentOf(c[0]));
    }
    return text;
}

// Turns the image into a form of the same name and place: the background filled, then each
// colour painted through its layer. Stencil masks and the fill cover the unit square just
// as the image did.
void replaceWithLayers(QPDF& pdf, PageImageRecoder::Job& job,
                       const std::shared_ptr<StreamSpill>& spill) {
    const IndexedImage& indexed = *job.indexed;
    auto masks = QPDFObjectHandle::newDictionary();
    std::string content = colourOperator(job.background, indexed.rgb) + " 0 0 1 1 re f\n";
    for (std::size_t i = 0; i < job.layers.size(); ++i) {
        auto mask = stencilStream(pdf, job.layers[i], indexed.width, indexed.height, spill);
        const std::string name = "/L" + std::to_string(i);
        masks.replaceKey(name, mask);
        content += colourOperator(job.layers[i].colour, indexed.rgb) + " " + name + " Do\n";
    }
    auto form = QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >> >>");
    form.getKey("/Resources").replaceKey("/XObject", masks);
    job.stream.replaceDict(form);
    job.stream.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

// Turns the picture of a compound page into a form of the same name and place: its
// background picture over the whole unit square, then each colour of the text painted
// through its stencil.
void replaceWithLayeredPage(QPDF& pdf, PageImageRecoder::LayerJob& job,
                            const std::shared_ptr<StreamSpill>& spill) {
    auto xobjects = QPDFObjectHandle::newDictionary();
    std::string content;
    if (job.background) {
        auto picture = pdf.newStream();
        StreamSpill::attach(
            spill, picture, std::move(*job.background),
            QPDFObjectHandle::newName(job.backgroundJpx ? "/JPXDecode" : "/DCTDecode"));
        auto dict = picture.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(job.backgroundWidth));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(job.backgroundHeight));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(
                                           job.backgroundGrey ? "/DeviceGray" : "/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        // Drawn at several times its size: smoothed, as DjVuLibre smooths it.
        dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
        xobjects.replaceKey("/B", picture);
        content += "/B Do\n";
    }
    for (std::size_t i = 0; i < job.inks.size(); ++i) {
        auto mask = stencilStream(pdf, job.inks[i], job.width, job.height, spill);
        const std::string name = "/L" + std::to_string(i);
        xobjects.replaceKey(name, mask);
        content += colourOperator(job.inks[i].colour, true) + " " + name + " Do\n";
    }
    auto form = QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >> >>");
    form.getKey("/Resources").replaceKey("/XObject", xobjects);
    job.stream.replaceDict(form);
    job.stream.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeG4(const std::string& data, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    bool failed = false;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteTiffComplaint, &failed);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteTiffComplaint, &failed);

    // The data become the one strip of a TIFF in memory, which libtiff then decodes.
    memorytiff::MemoryTiff file;
    TIFF* tiff = memorytiff::open(file, "w", options.get());
    if (tiff == nullptr) return std::nullopt;
    const bool wrapped =
        memorytiff::setG4Fields(tiff, width, height) &&
        TIFFWriteRawStrip(tiff, 0, const_cast<char*>(data.data()),
                          static_cast<tmsize_t>(data.size())) == static_cast<tmsize_t>(data.size());
    TIFFClose(tiff);
    if (!wrapped || failed) return std::nullopt;

    tiff = memorytiff::open(file, "r", options.get());
    if (tiff == nullptr) return std::nullopt;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(height));
    const tmsize_t got =
        TIFFReadEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tiff);
    if (failed || got != static_cast<tmsize_t>(rows.size())) return std::nullopt;
    return rows;
}

// The bilevel pages of a section, cut into shapes, wait here until the last of them is;
// whichever thread does that last page codes the section.
struct PageImageRecoder::Section {
    std::mutex mutex;
    std::size_t pending = 0;  // pages not yet done
    std::vector<std::pair<Job*, SymbolPage>> pages;
    std::size_t rawBytes = 0;  // their G4 data
    std::optional<StreamSpill::Extent> globals;
};

// Whether the image is a picture of the whole page as tiff2pdf writes a page in colour:
// JPEG, RGB under Flate, or indexed colours too many to split into layers by themselves.
bool isPagePicture(QPDFObjectHandle image) {
    if (!image.isStream()) return false;
    auto dict = image.getDict();
    for (const char* key : {"/SMask", "/Mask", "/ImageMask"})
        if (dict.hasKey(key)) return false;
    auto [filter, parms] = onlyFilter(dict);
    auto bits = dict.getKey("/BitsPerComponent");
    if (!bits.isInteger()) return false;
    // Few colours: those of up to kMaxLayeredColours (2 bits an index) are split into layers
    // of their own, losslessly, without the DjVu's help.
    if (hasIndexedColours(dict))
        return filter.isNameAndEquals("/FlateDecode") && bits.getIntValue() > 2;
    return (filter.isNameAndEquals("/DCTDecode") || filter.isNameAndEquals("/FlateDecode")) &&
           bits.getIntValue() == 8;
}

PageImageRecoder::PageImageRecoder(const std::string& path,
                                   std::vector<QPDFPageObjectHelper>& pages,
                                   std::shared_ptr<StreamSpill> spill)
    : m_path(path), m_spill(std::move(spill)) {
    std::set<QPDFObjGen> seen;
    for (std::size_t pageIndex = 0; pageIndex < pages.size(); ++pageIndex) {
        auto& page = pages[pageIndex];
        auto images = page.getImages();
        for (auto& [name, image] : images) {
            if (!seen.insert(image.getObjGen()).second) continue;
            // The one picture of a page may be the page in layers.
            if (images.size() == 1 && isPagePicture(image)) {
                if (const auto size = sizeOf(image.getDict())) {
                    LayerJob layer;
                    layer.stream = image;
                    layer.page = static_cast<int>(pageIndex);
                    std::tie(layer.width, layer.height) = *size;
                    auto length = image.getDict().getKey("/Length");
                    if (length.isInteger()) layer.rawBytes = length.getIntValue();
                    m_layerJobs.push_back(std::move(layer));
                }
                // A page of few colours is split into layers of its own should the DjVu
                // not give its layers.
                if (!hasIndexedColours(image.getDict())) continue;
            }
            Job job;
            job.stream = image;
            job.id = image.getObjGen();
            job.g4 = g4ImageOf(image);
            // A G4 image of two indexed colours becomes layers; should its colour table not
            // be understood, it is re-coded as it stands, with the same indices.
            if (!job.g4)
                job.indexed = indexedImageOf(image);
            else if (hasIndexedColours(image.getDict()))
                job.indexed = paletteImageOf(image.getDict());
            if (job.g4 || job.indexed) m_jobs.push_back(std::move(job));
        }
    }
    std::size_t bilevel = 0;
    for (Job& job : m_jobs) {
        if (!job.g4 || job.indexed) continue;
        job.section = bilevel++ / kSectionPages;
        if (*job.section == m_sections.size()) m_sections.push_back(std::make_unique<Section>());
        ++m_sections.back()->pending;
    }
    if (m_jobs.empty()) return;
    // The helpers read the images through a reader of the file of their own each, since a
    // qpdf document belongs to one thread; this thread joins in once its own work is done.
    const unsigned helpers = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < std::min<std::size_t>(helpers, m_jobs.size()); ++t) {
        m_threads.emplace_back([this] {
            toolsafety::handleCrashesOnThisThread();
            try {
                QPDF reader;
                reader.setSuppressWarnings(true);
                reader.processFile(m_path.c_str());
                work(reader, {});
            } catch (const std::exception&) {
                // This helper reads nothing; the others and the owning thread carry on.
            }
        });
    }
}

PageImageRecoder::~PageImageRecoder() {
    m_next = m_jobs.size();
    m_stopLayers = true;
    for (auto& thread : m_threads) thread.join();
    if (m_layerThread.joinable()) m_layerThread.join();
}

void PageImageRecoder::readLayersOf(const std::string& djvu) {
    if (m_layerJobs.empty() || m_layerThread.joinable()) return;
    m_layerThread = std::thread([this, djvu] {
        toolsafety::handleCrashesOnThisThread();
        readLayers(djvu);
    });
}

void PageImageRecoder::readLayers(const std::string& djvu) {
    std::unique_ptr<LayerSource> source;
    try {
        source = std::make_unique<LayerSource>(djvu);
    } catch (const std::exception&) {
        // The document cannot be read in layers: its pages keep their pictures.
    }
    // DjVuLibre draws a page here while the page before is coded on a thread of its own; the
    // pages are coded one after the other, in order.
    LayerCoder coder;
    std::thread coding;
    LayerJob* coded = nullptr;
    std::optional<LayeredPage> result;
    std::optional<DrawnLayers> pending;
    const auto codePending = [&] {
        try {
            if (!m_stopLayers) result = coder.code(std::move(*pending));
        } catch (const std::exception&) {
            result.reset();
        }
        pending.reset();
    };
    const auto take = [&] {
        if (coding.joinable()) coding.join();
        if (!coded) return;
        LayerJob& job = *coded;
        coded = nullptr;
        try {
            // Each layer costs a stream object besides its data.
            if (result &&
                (job.rawBytes < 0 || result->codedBytes() + 200 * (result->inks.size() + 1) <
                                         static_cast<std::size_t>(job.rawBytes))) {
                if (!result->background.empty()) {
                    job.background = m_spill->put(std::move(result->background));
                    job.backgroundWidth = result->backgroundWidth;
                    job.backgroundHeight = result->backgroundHeight;
                    job.backgroundGrey = result->backgroundGrey;
                    job.backgroundJpx = result->backgroundJpx;
                }
                for (auto& ink : result->inks) job.inks.push_back(stencilData(ink, *m_spill));
                job.layered = true;
            }
        } catch (const std::exception&) {
            job.layered = false;  // the page keeps its picture
            job.background.reset();
            job.inks.clear();
        }
        result.reset();
        ++m_layersDone;
    };
    for (LayerJob& job : m_layerJobs) {
        std::optional<DrawnLayers> drawn;
        if (source && !m_stopLayers) {
            try {
                drawn = source->draw(job.page, job.width, job.height);
            } catch (const std::exception&) {
                drawn.reset();
            }
        }
        take();
        coded = &job;
        if (!drawn) {
            take();
            continue;
        }
        pending = std::move(drawn);
        try {
            coding = std::thread([&] {
                toolsafety::handleCrashesOnThisThread();
                codePending();
            });
        } catch (const std::system_error&) {
            codePending();  // no thread to be had: here, then
        }
    }
    take();
}

void PageImageRecoder::work(QPDF& reader, const std::function<void()>& tick) {
    for (std::size_t i = m_next++; i < m_jobs.size(); i = m_next++) {
        Job& job = m_jobs[i];
        try {
            auto stream = reader.getObjectByObjGen(job.id);
            const auto data = stream.getRawStreamData();
            const std::string raw(reinterpret_cast<const char*>(data->getBuffer()),
                                  data->getSize());
            if (job.section) {
                auto rows = decodeG4(raw, job.g4->width, job.g4->height);
                if (rows) recodeBilevel(job, *rows, raw.size());
            } else {
                recode(job, raw, *m_spill);
            }
        } catch (const std::exception&) {
            job.jbig2.reset();  // the image stays as it is
            job.layers.clear();
        }
        pageDone(job);
        if (tick) tick();
    }
}

void PageImageRecoder::recodeBilevel(Job& job, std::vector<std::uint8_t>& rows,
                                     std::size_t rawBytes) {
    // JBIG2 decodes black as 0; where G4 gave black as 1 the bits are turned over so that
    // the samples stay the same under the image's colour space and decode array.
    if (job.g4->blackIs1) {
        for (auto& byte : rows) byte = static_cast<std::uint8_t>(~byte);
    }
    const BilevelImage image{rows.data(), job.g4->width, job.g4->height,
                             (static_cast<std::size_t>(job.g4->width) + 7) / 8};
    if (auto symbols = findSymbols(image)) {
        Section& section = *m_sections[*job.section];
        std::lock_guard lock(section.mutex);
        section.pages.emplace_back(&job, std::move(*symbols));
        section.rawBytes += rawBytes;
        return;
    }
    std::string coded = encodeJbig2Generic(image);
    if (coded.size() < rawBytes) job.jbig2 = m_spill->put(std::move(coded));
}

void PageImageRecoder::pageDone(Job& job) {
    if (!job.section) return;
    Section& section = *m_sections[*job.section];
    std::vector<std::pair<Job*, SymbolPage>> waiting;
    {
        std::lock_guard lock(section.mutex);
        if (--section.pending > 0) return;
        waiting.swap(section.pages);
    }
    if (waiting.empty()) return;
    // In page order, whichever thread finished which page first: the dictionary's order of
    // shapes follows the pages, and the same PDF makes the same file every time.
    std::sort(waiting.begin(), waiting.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    try {
        std::vector<SymbolPage> pages;
        pages.reserve(waiting.size());
        for (auto& [owner, page] : waiting) pages.push_back(std::move(page));
        SymbolSection coded = encodeSymbolSection(pages);
        std::size_t total = coded.globals.size();
        for (const std::string& page : coded.pages) total += page.size();
        if (total >= section.rawBytes) return;  // the pages keep their G4
        section.globals = m_spill->put(std::move(coded.globals));
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            waiting[i].first->jbig2 = m_spill->put(std::move(coded.pages[i]));
            waiting[i].first->symbolic = true;
        }
    } catch (const std::exception&) {
        // The pages keep their G4.
        for (auto& [owner, page] : waiting) owner->jbig2.reset();
    }
}

int PageImageRecoder::finish(QPDF& pdf, const std::function<void()>& tick) {
    work(pdf, tick);
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
    for (std::size_t seen = 0; m_layerThread.joinable() && m_layersDone < m_layerJobs.size();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (; seen < m_layersDone; ++seen)
            if (tick) tick();
    }
    if (m_layerThread.joinable()) m_layerThread.join();
    std::set<QPDFObjGen> layered;
    for (LayerJob& job : m_layerJobs) {
        if (!job.layered) continue;
        layered.insert(job.stream.getObjGen());
        replaceWithLayeredPage(pdf, job, m_spill);
    }
    m_layerJobs.clear();
    int recoded = 0;
    std::vector<std::optional<QPDFObjectHandle>> dictionaries(m_sections.size());
    for (Job& job : m_jobs) {
        if (layered.count(job.id)) continue;  // already in the DjVu's layers
        if (job.jbig2) {
            StreamSpill::attach(m_spill, job.stream, std::move(*job.jbig2),
                                QPDFObjectHandle::newName("/JBIG2Decode"));
            if (job.symbolic) {
                auto& dictionary = dictionaries[*job.section];
                if (!dictionary) {
                    dictionary = pdf.newStream();
                    StreamSpill::attach(m_spill, *dictionary,
                                        std::move(*m_sections[*job.section]->globals),
                                        QPDFObjectHandle::newNull());
                }
                auto parms = QPDFObjectHandle::newDictionary();
                parms.replaceKey("/JBIG2Globals", *dictionary);
                job.stream.getDict().replaceKey("/DecodeParms", parms);
            }
            ++recoded;
        } else if (!job.layers.empty()) {
            replaceWithLayers(pdf, job, m_spill);
            ++recoded;
        }
    }
    m_jobs.clear();
    m_sections.clear();
    return recoded;
}

int recodePageImages(QPDF& pdf, const std::string& path, const std::string& djvu,
                     std::vector<QPDFPageObjectHelper>& pages,
                     const std::shared_ptr<StreamSpill>& spill) {
    PageImageRecoder recoder(path, pages, spill);
    if (!djvu.empty()) recoder.readLayersOf(djvu);
    return recoder.finish(pdf, {});
}

}  // namespace vellumfinish

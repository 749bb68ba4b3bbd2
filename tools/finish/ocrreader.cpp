// The part of text recognition that needs Tesseract, built as the module VellumFinishOcr.so.
#include "ocrreader.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <string>

namespace vellumfinish {

namespace {

// Words Tesseract itself doubts this much are noise (a photograph read as letters).
constexpr float kLeastConfidence = 40.0F;
// A page that takes longer than this is given up; the document keeps its other pages' text.
constexpr int kPageDeadlineMs = 120'000;

bool hasLetterOrDigit(const std::string& word) {
    // Bytes of 0x80 and above are parts of letters of other scripts.
    return std::any_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
    });
}

struct Monitor {
    void (*alive)(void*);
    void* aliveData;
};

// Called by Tesseract between words: the tool is alive; never cancels (the deadline does).
bool stillWanted(void* data, int) {
    const auto* monitor = static_cast<Monitor*>(data);
    monitor->alive(monitor->aliveData);
    return false;
}

void* openReader(const char* folder, const char* languages) {
    try {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(folder, languages, tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
        // Tesseract's own remarks ("Estimating resolution as ...") are not ours to print.
        api->SetVariable("debug_file", "/dev/null");
        return api.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void closeReader(void* reader) {
    delete static_cast<tesseract::TessBaseAPI*>(reader);
}

bool readPage(void* reader, const PageToRead& page, void (*alive)(void*), void* aliveData,
              std::vector<OcrWord>& words) {
    auto& api = *static_cast<tesseract::TessBaseAPI*>(reader);
    try {
        if (page.bitonal) {
            // Tesseract's bilevel pictures have 1 for white.
            std::vector<std::uint8_t> inverted(page.pixels.size());
            std::transform(page.pixels.begin(), page.pixels.end(), inverted.begin(),
                           [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
            api.SetImage(inverted.data(), page.width, page.height, 0,
                         static_cast<int>(page.stride));
        } else {
            api.SetImage(page.pixels.data(), page.width, page.height, 1,
                         static_cast<int>(page.stride));
        }
        api.SetSourceResolution(page.dpi);
        tesseract::ETEXT_DESC monitor;
        Monitor context{alive, aliveData};
        monitor.cancel = stillWanted;
        monitor.cancel_this = &context;
        monitor.set_deadline_msecs(kPageDeadlineMs);
        const int failed = api.Recognize(&monitor);
        if (failed != 0 || monitor.deadline_exceeded()) {
            api.Clear();
            return false;
        }
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it && !it->Empty(tesseract::RIL_WORD)) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                OcrWord word;
                if (!text || !it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top,
                                              &word.right, &word.bottom))
                    continue;
                word.text = text.get();
                if (it->Confidence(tesseract::RIL_WORD) < kLeastConfidence ||
                    !hasLetterOrDigit(word.text) || word.right <= word.left ||
                    word.bottom <= word.top)
                    continue;
                words.push_back(std::move(word));
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.Clear();
        return true;
    } catch (const std::exception&) {
        api.Clear();
        words.clear();
        return false;
    }
}

constexpr OcrReaderApi kApi{openReader, closeReader, readPage};

}  // namespace

}  // namespace vellumfinish

extern "C" __attribute__((visibility("default"))) const vellumfinish::OcrReaderApi*
vellumfinish_ocr_reader() {
    return &vellumfinish::kApi;
}

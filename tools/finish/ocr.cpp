#include "ocr.h"

#include "tools/common/safety.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace vellumfinish {

namespace {

// Languages by how many people read them, for "auto": the first three installed are used.
constexpr const char* kByUse[] = {
    "eng", "chi_sim", "hin", "spa", "fra", "ara", "ben", "rus",     "por", "urd", "ind",
    "deu", "jpn",     "mar", "tel", "tur", "tam", "vie", "kor",     "ita", "pol", "ukr",
    "nld", "ron",     "ell", "ces", "hun", "swe", "bul", "srp",     "slk", "dan", "fin",
    "nor", "heb",     "hrv", "lit", "slv", "lav", "est", "chi_tra", "tha", "fas"};
constexpr std::size_t kMostAuto = 3;

// Words Tesseract itself doubts this much are noise (a photograph read as letters).
constexpr float kLeastConfidence = 40.0F;
// A page that takes longer than this is given up; the document keeps its other pages' text.
constexpr int kPageDeadlineMs = 120'000;

int rankOf(const std::string& language) {
    const auto at = std::find(std::begin(kByUse), std::end(kByUse), language);
    return static_cast<int>(at - std::begin(kByUse));
}

bool isLanguageName(const std::string& name) {
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

bool hasLetterOrDigit(const std::string& word) {
    // Bytes of 0x80 and above are parts of letters of other scripts.
    return std::any_of(word.begin(), word.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
    });
}

// The pages waiting for a worker, at most one for each.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, PageToRead>> waiting;
    bool closed = false;
};

struct Monitor {
    const std::function<void()>* alive;
};

// Called by Tesseract between words: the tool is alive; never cancels (the deadline does).
bool stillWanted(void* data, int) {
    (*static_cast<Monitor*>(data)->alive)();
    return false;
}

std::optional<std::vector<OcrWord>> readPage(tesseract::TessBaseAPI& api, const PageToRead& page,
                                             const std::function<void()>& alive) {
    if (page.bitonal) {
        // Tesseract's bilevel pictures have 1 for white.
        std::vector<std::uint8_t> inverted(page.pixels.size());
        std::transform(page.pixels.begin(), page.pixels.end(), inverted.begin(),
                       [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
        api.SetImage(inverted.data(), page.width, page.height, 0, static_cast<int>(page.stride));
    } else {
        api.SetImage(page.pixels.data(), page.width, page.height, 1, static_cast<int>(page.stride));
    }
    api.SetSourceResolution(page.dpi);
    tesseract::ETEXT_DESC monitor;
    Monitor context{&alive};
    monitor.cancel = stillWanted;
    monitor.cancel_this = &context;
    monitor.set_deadline_msecs(kPageDeadlineMs);
    const int failed = api.Recognize(&monitor);
    if (failed != 0 || monitor.deadline_exceeded()) {
        api.Clear();
        return std::nullopt;
    }
    std::vector<OcrWord> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            OcrWord word;
            if (!text || !it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right,
                                          &word.bottom))
                continue;
            word.text = text.get();
            if (it->Confidence(tesseract::RIL_WORD) < kLeastConfidence ||
                !hasLetterOrDigit(word.text) || word.right <= word.left || word.bottom <= word.top)
                continue;
            words.push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return words;
}

}  // namespace

std::string ocrDataFolder() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::vector<std::string> installedOcrLanguages(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto& path = entry.path();
        if (path.extension() != ".traineddata") continue;
        const std::string name = path.stem().string();
        // "osd" finds the orientation of a page; it reads no language.
        if (name != "osd" && name != "equ" && isLanguageName(name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::make_pair(rankOf(a), a) < std::make_pair(rankOf(b), b);
    });
    return found;
}

OcrLanguages chooseOcrLanguages(const std::string& asked,
                                const std::vector<std::string>& installed) {
    OcrLanguages out;
    std::vector<std::string> chosen;
    if (asked == "auto") {
        for (std::size_t i = 0; i < installed.size() && i < kMostAuto; ++i)
            chosen.push_back(installed[i]);
    } else {
        std::size_t start = 0;
        while (start <= asked.size()) {
            const std::size_t end = std::min(asked.find('+', start), asked.size());
            const std::string name = asked.substr(start, end - start);
            if (!isLanguageName(name)) {
                out.problem = "not a list of languages such as eng+deu: " + asked;
                return out;
            }
            if (std::find(chosen.begin(), chosen.end(), name) == chosen.end() &&
                std::find(out.missing.begin(), out.missing.end(), name) == out.missing.end()) {
                if (std::find(installed.begin(), installed.end(), name) != installed.end())
                    chosen.push_back(name);
                else
                    out.missing.push_back(name);
            }
            start = end + 1;
        }
    }
    for (const std::string& name : chosen)
        out.languages += (out.languages.empty() ? "" : "+") + name;
    return out;
}

std::string ocrPackageFor(const std::string& language) {
    std::string package = "tesseract-ocr-" + language;
    std::transform(package.begin(), package.end(), package.begin(), [](char c) {
        return c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return package;
}

std::string missingLanguagesMessage(const std::vector<std::string>& missing) {
    std::string names, packages;
    for (const std::string& language : missing) {
        names += (names.empty() ? "" : ", ") + language;
        packages += " " + ocrPackageFor(language);
    }
    return "no text recognition data for " + names + " (install:" + packages + ")";
}

std::vector<std::optional<std::vector<OcrWord>>> recognisePages(
    const std::string& languages, const std::vector<int>& pages, int workers,
    const std::function<std::optional<PageToRead>(int page)>& draw,
    const std::function<void()>& alive, const std::function<void(int done)>& started) {
    std::vector<std::optional<std::vector<OcrWord>>> results(pages.size());
    if (pages.empty()) return results;
    workers = std::clamp(workers, 1, static_cast<int>(pages.size()));
    Queue queue;
    std::mutex aliveMutex;
    const std::function<void()> safeAlive = [&] {
        std::lock_guard lock(aliveMutex);
        alive();
    };
    const std::string folder = ocrDataFolder();
    auto work = [&] {
        toolsafety::handleCrashesOnThisThread();
        tesseract::TessBaseAPI api;
        const bool ready =
            api.Init(folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) == 0;
        // Tesseract's own remarks ("Estimating resolution as ...") are not ours to print.
        if (ready) api.SetVariable("debug_file", "/dev/null");
        for (;;) {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&] { return !queue.waiting.empty() || queue.closed; });
            if (queue.waiting.empty()) return;
            auto [index, page] = std::move(queue.waiting.front());
            queue.waiting.pop_front();
            queue.changed.notify_all();
            lock.unlock();
            if (!ready) continue;  // every page it takes stays without text
            try {
                results[index] = readPage(api, page, safeAlive);
            } catch (const std::exception&) {
                results[index].reset();
            }
            safeAlive();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::optional<PageToRead> page = draw(pages[i]);
        safeAlive();
        if (!page) continue;
        std::unique_lock lock(queue.mutex);
        queue.changed.wait(
            lock, [&] { return queue.waiting.size() < static_cast<std::size_t>(workers); });
        queue.waiting.emplace_back(i, std::move(*page));
        queue.changed.notify_all();
        lock.unlock();
        started(static_cast<int>(i) + 1);
    }
    {
        std::lock_guard lock(queue.mutex);
        queue.closed = true;
    }
    queue.changed.notify_all();
    for (auto& thread : threads) thread.join();
    return results;
}

}  // namespace vellumfinish

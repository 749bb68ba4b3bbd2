#include "ocr.h"

#include "tools/common/ocrlanguages.h"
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
    const std::string folder = ocrlanguages::dataFolder();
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

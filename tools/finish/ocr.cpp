/*
 * Loads the Tesseract module once, on demand, and recognises pages in a pipeline. The calling
 * thread draws pages in order and queues them, while worker threads each open their own reader,
 * take pages off a shared queue and store the words in the result slot named by the page's index.
 * The queue holds at most one waiting page per worker, so drawing stalls when the workers fall
 * behind. Closing the queue after the last page lets the workers empty it and leave before the
 * join.
 */
#include "ocr.h"

#include "ocrreader.h"

#include "tools/common/ocrlanguages.h"
#include "tools/common/safety.h"

#include <dlfcn.h>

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

// The pages waiting for a worker, at most one for each.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, PageToRead>> waiting;
    bool closed = false;
};

}  // namespace

// The static lambda runs once, even under concurrent calls; later calls get the same pointer and
// reason, so a failed load is never retried.
const OcrReaderApi* ocrReader(std::string* problem) {
    static std::string why;
    static const OcrReaderApi* const api = []() -> const OcrReaderApi* {
        // Tesseract spreads each page over threads of OpenMP's, whose limit OpenMP reads as it
        // loads; beside our reader a core they only contend (twice the CPU time for the same
        // pages). A limit the user set stays.
        setenv("OMP_THREAD_LIMIT", "1", 0);
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        // Without the program's own path, dlopen is given the bare file name and searches the
        // usual library paths.
        const std::string path =
            error ? std::string(kOcrModuleName) : (self.parent_path() / kOcrModuleName).string();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = dlerror();
            why = reason ? reason : "cannot load " + path;
            return nullptr;
        }
        using Entry = const OcrReaderApi* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, kOcrModuleEntry));
        if (entry == nullptr) {
            why = path + " is not the text recognition module";
            return nullptr;
        }
        // The entry may itself return nullptr, leaving the reason empty.
        return entry();
    }();
    if (problem) *problem = why;
    return api;
}

std::vector<std::optional<std::vector<OcrWord>>> recognisePages(
    const std::string& languages, const std::vector<int>& pages, int workers,
    const std::function<std::optional<PageToRead>(int page)>& draw,
    const std::function<void()>& alive, const std::function<void(int done)>& started) {
    std::vector<std::optional<std::vector<OcrWord>>> results(pages.size());
    if (pages.empty()) return results;
    // For example, 3 pages and 8 workers start 3 threads, and 0 or fewer workers start one.
    workers = std::clamp(workers, 1, static_cast<int>(pages.size()));
    Queue queue;
    std::mutex aliveMutex;
    // The drawer and every worker call alive, so the mutex keeps the calls from overlapping.
    const std::function<void()> safeAlive = [&] {
        std::lock_guard lock(aliveMutex);
        alive();
    };
    const std::string folder = ocrlanguages::dataFolder();
    const OcrReaderApi* reader = ocrReader();
    // Adapts the module's C callback: its data pointer is the std::function itself.
    const auto feed = [](void* data) { (*static_cast<const std::function<void()>*>(data))(); };
    auto work = [&] {
        toolsafety::handleCrashesOnThisThread();
        void* api = reader ? reader->open(folder.c_str(), languages.c_str()) : nullptr;
        for (;;) {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&] { return !queue.waiting.empty() || queue.closed; });
            // A closed queue still hands out what it holds; a worker leaves only once it is empty
            // as well.
            if (queue.waiting.empty()) break;
            auto [index, page] = std::move(queue.waiting.front());
            queue.waiting.pop_front();
            // Wakes the drawer, which may be waiting for room.
            queue.changed.notify_all();
            lock.unlock();
            if (!api) continue;  // every page it takes stays without text
            std::vector<OcrWord> words;
            auto* aliveData = const_cast<std::function<void()>*>(&safeAlive);
            // Each index is queued once, so each result slot has one writer and needs no lock.
            if (reader->read(api, page, feed, aliveData, words)) results[index] = std::move(words);
            safeAlive();
        }
        if (api) reader->close(api);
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
        // Counts by position in pages, so skipped pages still advance the count: a drawn third
        // page reports 3.
        started(static_cast<int>(i) + 1);
    }
    {
        std::lock_guard lock(queue.mutex);
        // Set under the lock so that a worker cannot test the condition and miss the wake-up.
        queue.closed = true;
    }
    queue.changed.notify_all();
    for (auto& thread : threads) thread.join();
    return results;
}

}  // namespace vellumfinish

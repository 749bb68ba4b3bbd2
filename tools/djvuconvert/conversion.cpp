#include "conversion.h"

#include "conversionerror.h"
#include "encoders.h"
#include "tiffwriter.h"

#include "tools/common/safety.h"
#include "tools/common/temporaryoutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace djvuconvert {
namespace {

int positiveFromEnvironment(const char* name, int fallback, int maximum) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1) return fallback;
    return static_cast<int>(std::min<long>(value, maximum));
}

bool hasDjVuHeader(const unsigned char* head, std::size_t size) {
    // "AT&TFORM" <length> "DJVU"|"DJVM", or the same without the "AT&T" prefix.
    const std::size_t start = size >= 4 && std::memcmp(head, "AT&T", 4) == 0 ? 4 : 0;
    if (size < start + 12 || std::memcmp(head + start, "FORM", 4) != 0) return false;
    const unsigned char* kind = head + start + 8;
    return std::memcmp(kind, "DJVU", 4) == 0 || std::memcmp(kind, "DJVM", 4) == 0;
}

// Whether the length in the file's outer FORM header says more than the file holds. DjVuLibre
// then fails with a message that does not say so ("The requested file does not exist").
bool formOverrunsFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    unsigned char head[16] = {};  // "AT&T" and the FORM header
    const bool read = fstat(fd, &info) == 0 && pread(fd, head, sizeof head, 0) >= 12;
    close(fd);
    if (!read) return false;
    const std::size_t start = std::memcmp(head, "AT&T", 4) == 0 ? 4 : 0;
    const unsigned char* form = head + start;
    if (std::memcmp(form, "FORM", 4) != 0) return false;
    const std::uint64_t length = std::uint64_t{form[4]} << 24 | std::uint64_t{form[5]} << 16 |
                                 std::uint64_t{form[6]} << 8 | form[7];
    return start + 8 + length > static_cast<std::uint64_t>(info.st_size);
}

// Refuses what DjVuLibre should never be handed: a missing file, a folder, a FIFO or
// device (opened without blocking), or a file that is not DjVu at all.
void checkSource(const std::string& path) {
    const std::string& shown = path;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ConversionError(toolcontract::ExitFailed,
                              "cannot read " + shown + ": " + std::strerror(errno));
    struct stat info {};
    std::string problem;
    unsigned char head[16];
    ssize_t got = 0;
    if (fstat(fd, &info) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        problem = std::strerror(EISDIR);
    else if (!S_ISREG(info.st_mode))
        problem = "not a regular file";
    else if ((got = pread(fd, head, sizeof head, 0)) < 0)
        problem = std::strerror(errno);
    close(fd);
    if (!problem.empty())
        throw ConversionError(toolcontract::ExitFailed, "cannot read " + shown + ": " + problem);
    if (!hasDjVuHeader(head, static_cast<std::size_t>(got)))
        throw ConversionError(toolcontract::ExitFailed, "not a DjVu file: " + shown);
}

// "pages 2-4, 7 could not be decoded: <why the first of them could not>"
std::string blankPagesLine(const std::set<int>& pages, const std::string& firstError) {
    std::string line = pages.size() == 1 ? "page " : "pages ";
    line += toolcontract::pageRanges(pages) + " could not be decoded";
    if (!firstError.empty()) line += ": " + firstError;
    return line;
}

// Wakes the thread that owns the document when anything happens that it may act on: a
// message from DjVuLibre (a page decoded, an error) or a page a worker finished.
class Doorbell final {
public:
    void ring() {
        {
            std::lock_guard lock(m_mutex);
            ++m_rings;
        }
        m_signal.notify_all();
    }
    std::uint64_t rings() {
        std::lock_guard lock(m_mutex);
        return m_rings;
    }
    // Waits until the bell has rung since `seen` was read, at most `patience`.
    void waitPast(std::uint64_t seen, std::chrono::milliseconds patience) {
        std::unique_lock lock(m_mutex);
        m_signal.wait_for(lock, patience, [&] { return m_rings != seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::uint64_t m_rings = 0;
};

// Renders decoded pages on worker threads. The thread that owns the document submits
// pages and collects what the workers finished.
class RenderPool final {
public:
    RenderPool(int workers, const RenderLimits& limits, Doorbell& doorbell)
        : m_limits(limits), m_doorbell(doorbell) {
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] {
                toolsafety::handleCrashesOnThisThread();
                work();
            });
    }
    ~RenderPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    void submit(int index, ddjvu_page_t* page, const PageTraits& traits) {
        const bool whole = rendersWholeInRgb(page, traits, m_limits);
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back({index, page, traits, whole});
        }
        m_wake.notify_one();
    }

    // Moves the finished pages into `done`.
    void collect(std::map<int, EncodedPage>& done) {
        std::lock_guard lock(m_mutex);
        for (auto& [index, page] : m_finished) done[index] = std::move(page);
        m_finished.clear();
    }

private:
    struct Task {
        int index;
        ddjvu_page_t* page;
        PageTraits traits;
        bool whole;  // rendered in one piece as RGB
    };

    // The task a worker takes next, in page order, except that while a page is being
    // rendered whole (a page of RGB held twice) the others go first and a second such page
    // waits: two at once would be the largest moment of a long book.
    std::deque<Task>::iterator nextTask() {
        return std::find_if(m_tasks.begin(), m_tasks.end(),
                            [&](const Task& t) { return !t.whole || m_wholeInProgress == 0; });
    }

    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || nextTask() != m_tasks.end(); });
                const auto next = nextTask();
                if (next == m_tasks.end()) return;
                task = *next;
                m_tasks.erase(next);
                if (task.whole) ++m_wholeInProgress;
            }
            EncodedPage page = renderDecodedPage(task.page, task.traits, m_limits);
            {
                std::lock_guard lock(m_mutex);
                m_finished.emplace_back(task.index, std::move(page));
                if (task.whole) --m_wholeInProgress;
            }
            if (task.whole) m_wake.notify_all();
            m_doorbell.ring();
        }
    }

    const RenderLimits m_limits;
    Doorbell& m_doorbell;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::vector<std::pair<int, EncodedPage>> m_finished;
    bool m_stopping = false;
    int m_wholeInProgress = 0;
    std::vector<std::thread> m_threads;
};

// Says on standard error how many pages are written, at most a few times a second, so that a
// run shows a long book moving without a line for every page.
class ProgressReporter final {
public:
    explicit ProgressReporter(int pageCount) : m_pageCount(pageCount) {}
    void written(int pages) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < kInterval) return;
        m_last = now;
        const std::string line =
            toolcontract::progressLine("DjVuConvert", pages, m_pageCount) + "\n";
        std::fputs(line.c_str(), stderr);
    }

private:
    static constexpr std::chrono::milliseconds kInterval{250};
    const int m_pageCount;
    // A document written within the first interval says nothing.
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// A page between the start of its decoding and its place in the TIFF.
struct PageInFlight {
    ddjvu_page_t* page = nullptr;
    bool submitted = false;
    int width = 0, height = 0, dpi = 0;  // from the directory, for a blank page
    std::optional<EncodedPage> result;
};

}  // namespace

ConversionOptions optionsFromEnvironment() {
    ConversionOptions options;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int cpus = static_cast<int>(std::clamp<long>(online, 1, 16));
    options.workers = positiveFromEnvironment("VELLUMCRAFT_THREADS", cpus, 64);
    options.stallSeconds = toolsafety::stallSecondsFromEnvironment();
    return options;
}

ConversionOutcome convertDocument(const Arguments& arguments, const ConversionOptions& options) {
    const std::string& source = arguments.source;
    checkSource(source);
    toolsafety::capMemory(options.workers);
    toolsafety::handleCrashesOnThisThread();
    toolsafety::Watchdog watchdog(options.stallSeconds, "no page finished");

    Doorbell doorbell;
    DjVuSession session("DjVuConvert", [&doorbell] { doorbell.ring(); });
    // DjVuLibre follows a single page's includes while it opens the document, on a thread
    // of its own, and recurses without end on a loop: such a page is refused before it
    // gets there.
    if (DjVuSession::singlePageIncludesItself(source))
        throw ConversionError(toolcontract::ExitFailed,
                              std::string("no page could be decoded: ") + kIncludesItself);
    std::string error;
    if (!session.open(source, error)) {
        if (formOverrunsFile(source))
            error = "the file is damaged: its length says more than the file holds";
        throw ConversionError(toolcontract::ExitFailed, "cannot open " + source + ": " + error);
    }
    const int pageCount = session.pageCount();
    if (pageCount <= 0) throw ConversionError(toolcontract::ExitFailed, "no pages in " + source);
    // A minute, and ten seconds more for each page.
    toolsafety::setCpuBudget(pageCount, 10);
    std::map<int, std::string> refusedPages = session.pagesWithIncludeLoops(source);
    refusedPages.merge(session.pagesWithUnusableNames());
    watchdog.progress();

    toolsafety::TemporaryOutput output(arguments.target);
    TiffWriter writer(output.takeDescriptor(), output.path(), pageCount);
    const int workers = std::min(options.workers, pageCount);
    // Decoded pages held at once: enough to keep every worker busy, few enough that
    // memory does not grow with the document. Pages are written in order, and a slow page
    // (one rendered whole takes four times a bitonal one) must not leave the other workers
    // without pages to render meanwhile.
    const int window = workers + 16;
    std::set<int> blankPages;
    std::string firstPageError;
    std::map<int, PageInFlight> inFlight;
    auto releaseAll = [&] {
        for (auto& [index, slot] : inFlight)
            if (slot.page) session.release(slot.page);
    };
    try {
        RenderPool pool(workers, options.limits, doorbell);
        ProgressReporter progress(pageCount);
        int started = 0;
        int written = 0;
        int lastWidth = 2550, lastHeight = 3300, lastDpi = 300;
        std::map<int, EncodedPage> rendered;
        while (written < pageCount) {
            // Read before looking at anything, so that no wake-up in between is missed.
            const std::uint64_t seen = doorbell.rings();
            const int writtenBefore = written;
            while (started < pageCount && started < written + window) {
                StartedPage begun;
                if (const auto refused = refusedPages.find(started); refused != refusedPages.end())
                    begun.error = refused->second;
                else
                    begun = session.startPage(started, options.limits.maxPixels);
                PageInFlight& slot = inFlight[started];
                slot.page = begun.page;
                slot.width = begun.width;
                slot.height = begun.height;
                slot.dpi = begun.dpi;
                if (!begun.page) {
                    EncodedPage failed;
                    failed.error = begun.error;
                    slot.result = std::move(failed);
                }
                ++started;
            }
            session.pump();
            for (auto& [index, slot] : inFlight) {
                if (!slot.page || slot.submitted || !session.decodingDone(slot.page)) continue;
                slot.submitted = true;
                if (session.decodingFailed(slot.page)) {
                    EncodedPage failed;
                    failed.error = session.errorFor(slot.page);
                    slot.result = std::move(failed);
                } else {
                    pool.submit(index, slot.page, traitsFromDump(session.pageDump(index)));
                }
            }
            pool.collect(rendered);
            for (auto& [index, page] : rendered) inFlight[index].result = std::move(page);
            rendered.clear();

            // Write what is ready, in page order.
            for (auto next = inFlight.begin();
                 next != inFlight.end() && next->first == written && next->second.result;
                 next = inFlight.begin()) {
                PageInFlight& slot = next->second;
                EncodedPage& page = *slot.result;
                if (page.kind == EncodedPage::Kind::Failed) {
                    blankPages.insert(written + 1);
                    if (firstPageError.empty()) firstPageError = page.error;
                    // A blank page of the page's own size, else of the one before.
                    if (page.width <= 0 || page.height <= 0) {
                        page.width = slot.width;
                        page.height = slot.height;
                        page.dpi = slot.dpi;
                    }
                    if (page.width > 0 && page.height > 0) {
                        lastWidth = page.width;
                        lastHeight = page.height;
                        if (page.dpi > 0) lastDpi = page.dpi;
                    }
                    page.kind = EncodedPage::Kind::G4;
                    page.width = lastWidth;
                    page.height = lastHeight;
                    page.dpi = lastDpi;
                    page.data = encodeBlankG4(lastWidth, lastHeight);
                } else {
                    lastWidth = page.width;
                    lastHeight = page.height;
                    if (page.dpi > 0) lastDpi = page.dpi;
                }
                writer.addPage(page, written);
                watchdog.progress();
                if (slot.page) session.release(slot.page);
                inFlight.erase(next);
                ++written;
                progress.written(written);
            }
            // Nothing to write yet: sleep until DjVuLibre or a worker has news. The bell
            // rings for every page event; the limit is only a safety net.
            if (written < pageCount && written == writtenBefore)
                doorbell.waitPast(seen, std::chrono::milliseconds(20));
        }
    } catch (...) {
        // The pool has stopped (its threads joined) before the pages go.
        releaseAll();
        throw;
    }
    if (static_cast<int>(blankPages.size()) == pageCount) {
        std::string line = "no page could be decoded";
        if (!firstPageError.empty()) line += ": " + firstPageError;
        throw ConversionError(toolcontract::ExitFailed, line);
    }
    writer.close();
    output.commit();
    if (blankPages.empty()) return {};
    return {toolcontract::ExitCompleteWithLosses, blankPagesLine(blankPages, firstPageError),
            blankPages};
}

}  // namespace djvuconvert

#pragma once

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace djvuconvert {

// The reason for a page whose includes lead back to itself.
inline constexpr const char* kIncludesItself = "the page includes itself";

// A page whose decoding has been started, or the reason it could not be.
struct StartedPage {
    ddjvu_page_t* page = nullptr;  // null when the page failed before decoding
    int width = 0;                 // as displayed; 0 when unknown
    int height = 0;
    int dpi = 0;
    std::string error;  // when page is null
};

// The one way our tools open a DjVu document: one DjVuLibre context and one document
// handle, used from the one thread that opened it (DjVuLibre delivers its messages to the
// context and wants them drained by the thread that works with it). The guards every
// reader needs live here too: the include graph is checked before any page is touched,
// and every wait for DjVuLibre has a deadline.
class DjVuSession final {
public:
    // `program` names the context. `onMessage` is called, on any thread, whenever
    // DjVuLibre posts a message; it must not call DjVuLibre.
    explicit DjVuSession(const char* program, std::function<void()> onMessage = {});
    ~DjVuSession();
    DjVuSession(const DjVuSession&) = delete;
    DjVuSession& operator=(const DjVuSession&) = delete;

    // Whether the file at `path` is a single page whose includes loop back to it (or run
    // absurdly deep). DjVuLibre follows a single page's includes while it opens the
    // document, on a thread of its own, and recurses without end on a loop: such a file
    // must never be handed to open().
    static bool singlePageIncludesItself(const std::string& path);

    // Opens the document and waits until its directory is known. Returns false with
    // the library's first error in `error` when it cannot be opened. Indirect
    // documents are opened through their index file.
    bool open(const std::string& path, std::string& error);
    int pageCount() const;
    ddjvu_document_type_t type() const;

    // Pages (0-based) whose include chain loops back on itself or nests absurdly deep, or
    // leads to a component this check cannot follow (missing, unreadable), each with the
    // reason it is refused. DjVuLibre would recurse until its stack overflows on them, so
    // they must never be started, nor even asked for their size or text. `path` is the path
    // given to open().
    std::map<int, std::string> pagesWithIncludeLoops(const std::string& path);

    // Pages (0-based) of a document of several files whose directory entry has no name, or
    // a name that climbs out of its folder ("../"), each with the reason it is refused:
    // DjVuLibre waits without end for the first, and spins without end turning the second
    // into a path.
    std::map<int, std::string> pagesWithUnusableNames();

    // The directory's entry for page `index` (0-based), or nullopt with the reason in
    // `error`.
    std::optional<ddjvu_pageinfo_t> pageInfo(int index, std::string& error);
    // The directory's entry for component `index`; nullopt when DjVuLibre has none.
    std::optional<ddjvu_fileinfo_t> fileInfo(int index);
    int fileCount() const;

    // Starts decoding page `index` (0-based), unless its size is unknown or it has more
    // than `maxPixels` pixels.
    StartedPage startPage(int index, long long maxPixels);
    // Handles pending messages without waiting.
    void pump();
    bool decodingDone(ddjvu_page_t* page) const;
    bool decodingFailed(ddjvu_page_t* page) const;
    // The first error reported for the page, else the first one for the document.
    std::string errorFor(ddjvu_page_t* page) const;
    void release(ddjvu_page_t* page);
    // The page's chunk list as DjVuLibre describes it (one chunk a line).
    std::string pageDump(int index);

    // An s-expression DjVuLibre makes on request (a page's text or annotations, the
    // outline), waited for at most `patience`; miniexp_dummy when it did not come in time.
    // The result is released with releaseExpression().
    miniexp_t expression(const std::function<miniexp_t(ddjvu_document_t*)>& request,
                         std::chrono::milliseconds patience);
    void releaseExpression(miniexp_t expression);
    // The latest error not tied to a page, cleared by each request.
    const std::string& lastError() const { return m_lastError; }

private:
    // Handles all pending messages; waits for one first when `block` is set.
    void pump(bool block);
    // Waits until DjVuLibre posts a message, at most `patience`.
    void waitForMessage(std::chrono::milliseconds patience);

    std::function<void()> m_onMessage;
    const char* m_program;
    ddjvu_context_t* m_context = nullptr;
    ddjvu_document_t* m_document = nullptr;
    std::string m_firstError;  // first error not tied to a page
    std::string m_lastError;   // latest error not tied to a page
    std::map<ddjvu_page_t*, std::string> m_pageErrors;
    std::mutex m_mutex;  // guards m_messages, rung from DjVuLibre's threads
    std::condition_variable m_messageArrived;
    std::uint64_t m_messages = 0;
};

// The size of a page's background picture as stored, from its chunk list
// ("BG44 [3391]  IW4 data #1, 72 slices, v1.2 (color), 1193x851"); 0 x 0 when the page has
// none or the first BG44 chunk does not say it.
struct StoredSize {
    int width = 0;
    int height = 0;
};
StoredSize backgroundSizeInDump(const std::string& dump);

}  // namespace djvuconvert

#include "djvusource.h"

#include "losses.h"
#include "textcodec.h"

#include "tools/common/allocationbudget.h"
#include "tools/common/djvusession.h"
#include "tools/common/includegraph.h"
#include "tools/common/safety.h"
#include "tools/common/sanitizer.h"

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vellumfinish {

namespace {

using djvuconvert::DjVuSession;

// What one document may make VellumFinish do. A DjVu holds its text, links and outline
// compressed, and a few kilobytes can claim gigabytes of them; past these limits the rest
// is dropped and said to be, so that no page can stall the tool or take its memory.
struct ReadLimits {
    // Hidden text is at most seven levels deep and outlines rarely pass ten; deeper input
    // is malformed. Text below this depth is dropped, outline entries below it are
    // flattened into the deepest level, so that no walk recurses further.
    int maxDepth = 64;
    // Outline levels kept as levels; qpdf's own reader stops at 50.
    int outlineDepth = 32;
    std::size_t piecesPerPage = 200000;
    std::size_t piecesPerDocument = 2000000;
    std::size_t linksPerPage = 20000;
    std::size_t linksPerDocument = 200000;
    std::size_t metadataKeys = 1000;
    std::size_t outlineEntries = 20000;
    std::size_t titleBytes = 2000;  // an outline title or link comment beyond this is cut
    // Hidden text may take this many bytes per byte of the DjVu file, and at least
    // textBytesFloor. Real books hold far less text than image data; a document past the
    // ratio is a few bytes that claim a great deal, and its text is refused.
    long long textRatio = 32;
    long long textBytesFloor = 4LL << 20;
    // ... and never more than this for one document, which holds about a million words:
    // every page's text is kept until the PDF is written.
    long long textBytesCeiling = 64LL << 20;
    // ... and on one page, where the densest real pages hold tens of kilobytes.
    long long textBytesPerPage = 2LL << 20;
    // What DjVuLibre may allocate for one page's text or annotations, or the outline. It
    // unpacks them whole: a page of a real book needs well under a megabyte, while a few
    // kilobytes of a malformed file can unpack to hundreds of megabytes.
    std::size_t requestBytes = 64 << 20;
    // How long DjVuLibre may take to give one page's text or annotations, or the outline.
    std::chrono::milliseconds patience{10000};
    // The tool's resident memory at which a page's annotations are given up on (not under
    // the sanitizers, whose shadow memory counts as resident).
#ifdef VC_ADDRESS_SANITIZER
    long long residentBytes = 1LL << 40;
#else
    long long residentBytes = 200LL << 20;
#endif
};

// A coordinate, held within +-kCoordinateLimit: far beyond any page (DjVuLibre's pages are
// at most 32767 pixels wide), yet small enough that a box's corner plus its width cannot
// overflow. A double outside that range (1e300) or not a number at all is refused.
constexpr int kCoordinateLimit = 1 << 24;

std::optional<int> integer(miniexp_t value) {
    if (miniexp_numberp(value))
        return std::clamp(miniexp_to_int(value), -kCoordinateLimit, kCoordinateLimit);
    if (miniexp_doublep(value)) {
        const double number = miniexp_to_double(value);
        if (!(number >= -kCoordinateLimit && number <= kCoordinateLimit)) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

std::string bytesOf(miniexp_t value) {
    const char* data = nullptr;
    const std::size_t length = miniexp_to_lstr(value, &data);
    return data ? std::string(data, length) : std::string();
}

// The text, cut to `limit` bytes on a character boundary.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

bool isFailure(miniexp_t value) {
    return value == miniexp_dummy ||
           (miniexp_symbolp(value) && (std::strcmp(miniexp_to_name(value), "failed") == 0 ||
                                       std::strcmp(miniexp_to_name(value), "stopped") == 0));
}

bool named(miniexp_t form, const char* name) {
    return miniexp_consp(form) && miniexp_symbolp(miniexp_car(form)) &&
           std::strcmp(miniexp_to_name(miniexp_car(form)), name) == 0;
}

// Asks DjVuLibre for an expression within the limits of one request: its patience, and
// its memory (`tooBig` is set when that ran out, and the request then failed).
template <typename Request>
miniexp_t budgeted(DjVuSession& session, const ReadLimits& limits, bool& tooBig,
                   const Request& request) {
    toolsafety::AllocationBudget budget(limits.requestBytes);
    const miniexp_t result = session.expression(request, limits.patience);
    tooBig = budget.exceeded();
    return result;
}

// The same for a page's text, whose decoder DjVuLibre can make fault on a malformed chunk:
// `crashed` is set when it did (the result is then miniexp_dummy).
template <typename Request>
miniexp_t budgetedText(DjVuSession& session, const ReadLimits& limits, bool& tooBig, bool& crashed,
                       const Request& request) {
    toolsafety::AllocationBudget budget(limits.requestBytes);
    miniexp_t result = miniexp_dummy;
    crashed =
        !toolsafety::survivesCrash([&] { result = session.expression(request, limits.patience); });
    tooBig = budget.exceeded();
    return crashed ? miniexp_dummy : result;
}

// Why a page's text was not taken.
enum class TextVerdict { Kept, TooMany, TooLarge };

// Collects the page's text pieces, depth first without recursion. Zones deeper than the
// depth limit are skipped (`deep` is set then); stops at the piece limit, or when the
// text passes `bytes`, which comes back less the bytes looked at.
TextVerdict collectText(miniexp_t page, const ReadLimits& limits, std::size_t maxPieces,
                        long long& bytes, std::vector<TextPiece>& out, bool& deep) {
    struct Level {
        miniexp_t next;  // the remaining children at this level
    };
    std::vector<Level> stack{{miniexp_cons(page, miniexp_nil)}};
    minivar_t root = stack.front().next;  // kept from the collector while walked
    while (!stack.empty()) {
        Level& level = stack.back();
        if (!miniexp_consp(level.next)) {
            stack.pop_back();
            continue;
        }
        const miniexp_t zone = miniexp_car(level.next);
        level.next = miniexp_cdr(level.next);
        if (!miniexp_consp(zone)) continue;
        if (static_cast<int>(stack.size()) > limits.maxDepth) {
            deep = true;  // what lies this deep is skipped, the rest kept
            continue;
        }
        const miniexp_t rest = miniexp_cddr(miniexp_cdddr(zone));
        if (miniexp_stringp(miniexp_car(rest))) {
            // Any zone with text and a box is placed, whatever its type.
            const auto x0 = integer(miniexp_nth(1, zone));
            const auto y0 = integer(miniexp_nth(2, zone));
            const auto x1 = integer(miniexp_nth(3, zone));
            const auto y1 = integer(miniexp_nth(4, zone));
            if (!(x0 && y0 && x1 && y1)) continue;
            if (out.size() >= maxPieces) return TextVerdict::TooMany;
            const char* data = nullptr;
            // A piece takes its box and string besides its text.
            bytes -= static_cast<long long>(miniexp_to_lstr(miniexp_car(rest), &data) +
                                            sizeof(TextPiece));
            if (bytes < 0) return TextVerdict::TooLarge;
            out.push_back({{*x0, *y0, *x1, *y1}, normalizeDjVuText(bytesOf(miniexp_car(rest)))});
            continue;
        }
        stack.push_back({rest});
    }
    return TextVerdict::Kept;
}

std::optional<PixelBox> shapeBox(miniexp_t shape) {
    if (!miniexp_consp(shape) || !miniexp_symbolp(miniexp_car(shape))) return std::nullopt;
    const std::string kind = miniexp_to_name(miniexp_car(shape));
    std::vector<int> numbers;
    for (miniexp_t p = miniexp_cdr(shape); miniexp_consp(p) && numbers.size() < 4096;
         p = miniexp_cdr(p)) {
        const auto n = integer(miniexp_car(p));
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    if (kind == "rect" || kind == "oval" || kind == "text") {
        if (numbers.size() < 4) return std::nullopt;
        return PixelBox{numbers[0], numbers[1], numbers[0] + numbers[2], numbers[1] + numbers[3]};
    }
    if (kind == "poly" || kind == "line") {
        if (numbers.size() < 4 || numbers.size() % 2 != 0) return std::nullopt;
        PixelBox box{numbers[0], numbers[1], numbers[0], numbers[1]};
        for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) {
            box.x0 = std::min(box.x0, numbers[i]);
            box.x1 = std::max(box.x1, numbers[i]);
            box.y0 = std::min(box.y0, numbers[i + 1]);
            box.y1 = std::max(box.y1, numbers[i + 1]);
        }
        return box;
    }
    return std::nullopt;
}

// The page's links, at most `limit` of them; `more` is set when there were more. The
// annotations are walked here, one pass over their top-level forms
// ((maparea url comment shape options...), url being "href" or (url "href" "target")).
std::vector<LinkArea> collectLinks(miniexp_t annotations, std::size_t limit,
                                   const ReadLimits& limits, bool& more) {
    std::vector<LinkArea> links;
    for (miniexp_t p = annotations; miniexp_consp(p); p = miniexp_cdr(p)) {
        const miniexp_t area = miniexp_car(p);
        if (!named(area, "maparea")) continue;
        miniexp_t url = miniexp_nth(1, area);
        if (miniexp_consp(url)) url = miniexp_nth(1, url);
        if (!miniexp_stringp(url)) continue;
        std::string href = normalizeDjVuText(bytesOf(url));
        if (href.empty()) continue;  // highlights and notes lead nowhere
        const auto box = shapeBox(miniexp_nth(3, area));
        if (!box) continue;
        if (links.size() >= limit) {
            more = true;
            break;
        }
        const miniexp_t comment = miniexp_nth(2, area);
        links.push_back({cut(std::move(href), 4 * limits.titleBytes),
                         miniexp_stringp(comment)
                             ? cut(normalizeDjVuText(bytesOf(comment)), limits.titleBytes)
                             : std::string(),
                         *box});
    }
    return links;
}

// The (metadata (key "value")...) fields of the annotations, the first value of each key,
// at most `limits.metadataKeys` keys; `more` is set when there were more.
std::vector<std::pair<std::string, std::string>> collectMetadata(miniexp_t annotations,
                                                                 const ReadLimits& limits,
                                                                 bool& more) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::set<std::string> seen;
    for (miniexp_t p = annotations; miniexp_consp(p); p = miniexp_cdr(p)) {
        if (!named(miniexp_car(p), "metadata")) continue;
        for (miniexp_t q = miniexp_cdar(p); miniexp_consp(q); q = miniexp_cdr(q)) {
            const miniexp_t field = miniexp_car(q);
            if (!miniexp_consp(field) || !miniexp_symbolp(miniexp_car(field)) ||
                !miniexp_stringp(miniexp_cadr(field)))
                continue;
            const std::string key = miniexp_to_name(miniexp_car(field));
            if (seen.count(key)) continue;
            if (fields.size() >= limits.metadataKeys) {
                more = true;
                return fields;
            }
            seen.insert(key);
            fields.emplace_back(key, cut(normalizeDjVuText(miniexp_to_str(miniexp_cadr(field))),
                                         limits.titleBytes));
        }
    }
    return fields;
}

// The outline's entries ((title href children...)...), walked without recursion. Entries
// below the depth limit join the deepest level, in document order; past the entry limit
// the rest is dropped, and titles are cut to the title limit. `flattened`, `dropped` and
// `cutShort` say whether any of that happened.
std::vector<OutlineEntry> collectOutline(miniexp_t list, const ReadLimits& limits, bool& flattened,
                                         bool& dropped, bool& cutShort) {
    std::vector<OutlineEntry> top;
    struct Level {
        miniexp_t next;                      // the remaining items at this level
        std::vector<OutlineEntry>* entries;  // where they go
        int depth;
    };
    // A level points at the children of the newest entry of the level below it, which
    // gets no more entries until that level is done; flattened levels all add to the one
    // vector at the limit, whose entries no level points into.
    std::vector<Level> stack{{list, &top, 0}};
    std::size_t count = 0;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (!miniexp_consp(level.next)) {
            stack.pop_back();
            continue;
        }
        const miniexp_t item = miniexp_car(level.next);
        level.next = miniexp_cdr(level.next);
        if (!miniexp_consp(item) || !miniexp_stringp(miniexp_car(item))) continue;
        if (count++ >= limits.outlineEntries) {
            dropped = true;
            break;
        }
        OutlineEntry entry;
        entry.title = normalizeDjVuText(bytesOf(miniexp_car(item)));
        if (entry.title.size() > limits.titleBytes) {
            cutShort = true;
            entry.title = cut(std::move(entry.title), limits.titleBytes);
        }
        const miniexp_t href = miniexp_cadr(item);
        if (miniexp_stringp(href))
            entry.href = cut(normalizeDjVuText(bytesOf(href)), 4 * limits.titleBytes);
        std::vector<OutlineEntry>& entries = *level.entries;
        const int depth = level.depth;
        entries.push_back(std::move(entry));
        const miniexp_t children = miniexp_cddr(item);
        if (!miniexp_consp(children)) continue;
        if (depth + 1 < limits.outlineDepth) {
            stack.push_back({children, &entries.back().children, depth + 1});
        } else {
            // Too deep: the children follow as siblings, at this level.
            flattened = true;
            stack.push_back({children, &entries, depth});
        }
    }
    return top;
}

// Where a component of the document lies: a file, and the offset of its form in it.
struct Form {
    std::string path;
    unsigned long long offset = 0;
};

// How deep the parentheses of annotation text nest, outside its strings.
int nestingDepth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

long long fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The thread the annotations are read on. DjVuLibre's s-expression reader recurses once
// for every open parenthesis, about a hundred bytes of stack each (several times that under
// the sanitizers); a thread's usual 8 MB end near 50,000 levels, which a page's annotations
// of a few hundred kilobytes reach. This thread's stack is reserved, not used, up front:
// 256 MB carry more than two million levels, more than any plain-text annotation chunk of
// this tool's own memory cap can hold open at once.
class AnnotationThread final {
public:
    explicit AnnotationThread(std::function<void()> work) {
        // The thread owns its work: a detached thread outlives this object.
        auto owned = std::make_unique<std::function<void()>>(std::move(work));
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kStackBytes);
        const int failed =
            pthread_create(&m_thread, &attributes, &AnnotationThread::run, owned.get());
        pthread_attr_destroy(&attributes);
        if (failed) throw SourceError("cannot start the thread that reads the annotations");
        owned.release();
    }
    ~AnnotationThread() {
        if (!m_done) pthread_detach(m_thread);
    }
    AnnotationThread(const AnnotationThread&) = delete;
    AnnotationThread& operator=(const AnnotationThread&) = delete;
    void join() {
        pthread_join(m_thread, nullptr);
        m_done = true;
    }
    // Leaves the thread to finish on its own; its work must hold nothing of the caller.
    void detach() {
        pthread_detach(m_thread);
        m_done = true;
    }

private:
    static void* run(void* work) {
        const std::unique_ptr<std::function<void()>> own(static_cast<std::function<void()>*>(work));
        (*own)();
        return nullptr;
    }
    static constexpr std::size_t kStackBytes = std::size_t{256} << 20;
    pthread_t m_thread{};
    bool m_done = false;
};

DjVuSession*& abandonedSession() {
    static DjVuSession* session = nullptr;
    return session;
}

// Reads the document through one DjVuLibre session: first every page's size and text,
// then the outline and metadata, then every page's links. DjVuLibre does the work of a
// request on the thread that asks, and some annotations take it minutes (it builds their
// text by appending to a string), which no deadline of ours can cut short. So the
// annotations are read last, on a thread of their own: when a page's take too long, the
// links of that page and the ones after it are given up, the thread is left to finish on
// its own, and DjVuLibre is not touched again (the session is then never released).
class Reader final {
public:
    Reader(const std::string& path, const ReadLimits& limits)
        : m_path(path),
          m_limits(limits),
          m_session(std::make_unique<DjVuSession>("VellumFinish")),
          m_textBytes(std::min(limits.textBytesCeiling,
                               std::max(limits.textBytesFloor, limits.textRatio * fileSize(path)))),
          m_textWork(2 * m_textBytes),
          m_textAtCeiling(m_textBytes == limits.textBytesCeiling) {}
    ~Reader() {
        // The thread given up on may still be inside DjVuLibre: its session stays, held
        // where the leak checker sees it, until the program ends.
        if (m_abandoned) abandonedSession() = m_session.release();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    SourceDocument read(const std::function<void()>& progress) {
        SourceDocument doc;
        // DjVuLibre follows a single page's includes while it opens the file, and would
        // recurse without end on a loop: such a file is never handed to it.
        if (DjVuSession::singlePageIncludesItself(m_path)) {
            doc.pages.resize(1);
            doc.names.resize(1);
            doc.outline.emplace();
            doc.problems.push_back("include loop on page 1");
            return doc;
        }
        std::string error;
        if (!m_session->open(m_path, error)) throw SourceError(error);
        const int pages = m_session->pageCount();
        if (pages < 1) throw SourceError("not a readable DjVu document");
        for (const auto& [page, why] : m_session->pagesWithIncludeLoops(m_path))
            m_looping.insert(page);
        for (const auto& [page, why] : m_session->pagesWithUnusableNames()) m_looping.insert(page);
        locateForms(pages);
        doc.pages.resize(static_cast<std::size_t>(pages));
        doc.names.resize(static_cast<std::size_t>(pages));
        readNames(doc.names);
        for (int i = 0; i < pages; ++i) {
            readPage(i, doc.pages[static_cast<std::size_t>(i)]);
            progress();
        }
        readOutline(doc);
        readAnnotations(doc, progress);
        // One line for each reason, with the pages it struck.
        for (const auto& [reason, struck] : m_pageProblems)
            doc.problems.push_back(reason + " on " + (struck.size() == 1 ? "page " : "pages ") +
                                   pageList(struck));
        return doc;
    }

private:
    void pageProblem(int index, const std::string& reason) { m_pageProblems[reason].insert(index); }

    void readPage(int index, SourcePage& page) {
        if (m_looping.count(index)) {
            pageProblem(index, "include loop");
            return;
        }
        std::string error;
        if (const auto info = m_session->pageInfo(index, error))
            page.facts = PageFacts{info->width, info->height, info->dpi > 0 ? info->dpi : 300,
                                   info->rotation & 3};
        readText(index, page);
    }

    void readText(int index, SourcePage& page) {
        if (m_textWork <= 0) {
            // The pages before claimed far more text than the file can hold; asking for
            // more would only make DjVuLibre unpack it.
            pageProblem(index, "text not read after too much text on the pages before");
            return;
        }
        if (m_textTimeouts >= kTimeoutsBeforeGivingUp) {
            // A document whose pages keep DjVuLibre waiting would take the patience of a
            // request for every page.
            pageProblem(index, "text not read after earlier pages timed out");
            return;
        }
        // DjVuLibre's text decoder writes through a null buffer when the text's length is
        // zero; such a chunk holds no text, and is not handed to it. (A compressed chunk
        // is not looked into.)
        for (const Form& form : formsOfPage(index)) {
            for (const std::string& chunk :
                 djvuconvert::chunksOf(form.path, form.offset, "TXTa", 3)) {
                if (chunk == std::string(3, '\0')) {
                    page.text.emplace();
                    return;
                }
            }
        }
        bool tooBig = false, crashed = false;
        const miniexp_t text = budgetedText(
            *m_session, m_limits, tooBig, crashed,
            [&](ddjvu_document_t* doc) { return ddjvu_document_get_pagetext(doc, index, "word"); });
        if (crashed) {
            pageProblem(index, "text DjVuLibre could not decode");
            return;
        }
        if (tooBig) {
            pageProblem(index, "text needing too much memory");
            if (!isFailure(text)) m_session->releaseExpression(text);
            minilisp_gc();
            return;
        }
        if (text == miniexp_dummy) {
            pageProblem(index, "text not read in time");
            ++m_textTimeouts;
            return;
        }
        if (isFailure(text)) return;
        std::vector<TextPiece> pieces;
        const std::size_t maxPieces =
            std::min(m_limits.piecesPerPage,
                     m_limits.piecesPerDocument - std::min(m_pieces, m_limits.piecesPerDocument));
        bool deep = false;
        const long long pageAllowance = std::min(m_textBytes, m_limits.textBytesPerPage);
        long long allowed = pageAllowance;
        const TextVerdict verdict = collectText(text, m_limits, maxPieces, allowed, pieces, deep);
        const long long looked = pageAllowance - allowed;
        m_textWork -= looked;
        m_session->releaseExpression(text);
        // The expression's strings go back only when the collector runs; a page of
        // megabytes of text is not left for the next pages to pile up on.
        if (looked > (1 << 20) || verdict != TextVerdict::Kept) minilisp_gc();
        if (deep)
            pageProblem(index, "text nested deeper than " + std::to_string(m_limits.maxDepth) +
                                   " levels dropped");
        switch (verdict) {
            case TextVerdict::Kept:
                break;
            case TextVerdict::TooMany:
                pageProblem(index, "too many words");
                return;
            case TextVerdict::TooLarge:
                pageProblem(index, pageAllowance == m_limits.textBytesPerPage
                                       ? "more text than a page can hold"
                                   : m_textAtCeiling
                                       ? "more text than is kept for one document"
                                       : "more text than a file of this size can hold");
                return;
        }
        m_textBytes -= looked;
        m_pieces += pieces.size();
        pieces.shrink_to_fit();  // a long book holds every page's text
        page.text = std::move(pieces);
    }

    void readOutline(SourceDocument& doc) {
        bool tooBig = false;
        const miniexp_t outline = budgeted(
            *m_session, m_limits, tooBig,
            [](ddjvu_document_t* document) { return ddjvu_document_get_outline(document); });
        if (tooBig) {
            doc.problems.push_back("outline needing too much memory");
            if (!isFailure(outline)) m_session->releaseExpression(outline);
            minilisp_gc();
            return;
        }
        if (outline == miniexp_dummy) {
            doc.problems.push_back("outline not read in time");
            return;
        }
        if (isFailure(outline)) return;
        // (bookmarks entries...)
        bool flattened = false, dropped = false, cutShort = false;
        doc.outline = miniexp_consp(outline) ? collectOutline(miniexp_cdr(outline), m_limits,
                                                              flattened, dropped, cutShort)
                                             : std::vector<OutlineEntry>();
        m_session->releaseExpression(outline);
        minilisp_gc();
        if (flattened)
            doc.problems.push_back("outline entries nested deeper than " +
                                   std::to_string(m_limits.outlineDepth) + " levels flattened");
        if (cutShort)
            doc.problems.push_back("outline titles longer than " +
                                   std::to_string(m_limits.titleBytes) + " bytes cut");
        if (dropped)
            doc.problems.push_back("outline entries beyond the first " +
                                   std::to_string(m_limits.outlineEntries) + " dropped");
    }

    // What the annotation thread works from (copies, so that it needs nothing of the
    // reader once it is given up on) and hands over; the rest is guarded by `mutex`.
    struct AnnotationPass {
        DjVuSession* session = nullptr;
        ReadLimits limits;
        std::set<int> looping;
        std::map<int, std::string> refused;  // page -> why its annotations are not asked for
        bool singlePage = false;
        std::mutex mutex;
        bool stop = false;  // given up on: touch nothing more
        std::condition_variable done;
        int pagesDone = 0;  // pages whose links are in `links`
        bool finished = false;
        std::vector<std::optional<std::vector<LinkArea>>> links;
        std::map<int, std::string> problems;  // page -> reason
        std::optional<std::vector<std::pair<std::string, std::string>>> metadata;
        bool keysCut = false;
        bool metadataTooBig = false;
    };

    // Runs on the annotation thread: the document's metadata, then every page's links.
    static void annotate(AnnotationPass& pass) {
        DjVuSession* const session = pass.session;
        const ReadLimits& limits = pass.limits;
        std::size_t linkCount = 0;
        bool keysCut = false, metadataTooBig = false;
        std::optional<std::vector<std::pair<std::string, std::string>>> metadata;
        // A single page's shared annotations are its own, read with its links below.
        if (!pass.singlePage) {
            bool tooBig = false;
            const miniexp_t shared = budgeted(*session, limits, tooBig, [](ddjvu_document_t* doc) {
                return ddjvu_document_get_anno(doc, 1);
            });
            if (tooBig) {
                metadataTooBig = true;
                if (!isFailure(shared)) session->releaseExpression(shared);
            } else if (!isFailure(shared)) {
                metadata = collectMetadata(shared, limits, keysCut);
                session->releaseExpression(shared);
            }
        }
        for (int index = 0; index < static_cast<int>(pass.links.size()); ++index) {
            {
                std::lock_guard lock(pass.mutex);
                if (pass.stop) return;
            }
            std::optional<std::vector<LinkArea>> links;
            std::string problem;
            if (const auto found = pass.refused.find(index); found != pass.refused.end()) {
                problem = found->second;
            } else if (!pass.looping.count(index)) {
                bool tooBig = false;
                const miniexp_t anno =
                    budgeted(*session, limits, tooBig, [&](ddjvu_document_t* document) {
                        return ddjvu_document_get_pageanno(document, index);
                    });
                if (tooBig) {
                    problem = "links needing too much memory";
                    if (!isFailure(anno)) session->releaseExpression(anno);
                } else if (anno == miniexp_dummy) {
                    problem = "links not read in time";
                } else if (!isFailure(anno)) {
                    bool more = false;
                    links = collectLinks(
                        anno, std::min(limits.linksPerPage, limits.linksPerDocument - linkCount),
                        limits, more);
                    linkCount += links->size();
                    if (more)
                        problem =
                            "links beyond the first " + std::to_string(links->size()) + " dropped";
                    // Single-page files keep their metadata with the page.
                    if (index == 0 && (!metadata || metadata->empty())) {
                        bool cut = false;
                        auto fields = collectMetadata(anno, limits, cut);
                        if (!fields.empty() || pass.singlePage) {
                            metadata = std::move(fields);
                            keysCut = cut;
                        }
                    }
                    session->releaseExpression(anno);
                }
            }
            std::lock_guard lock(pass.mutex);
            if (pass.stop) return;
            if (index == 0) {
                pass.metadata = std::move(metadata);
                pass.keysCut = keysCut;
                pass.metadataTooBig = metadataTooBig;
            }
            pass.links[static_cast<std::size_t>(index)] = std::move(links);
            if (!problem.empty()) pass.problems[index] = problem;
            pass.pagesDone = index + 1;
            pass.done.notify_all();
        }
        std::lock_guard lock(pass.mutex);
        pass.finished = true;
        pass.done.notify_all();
    }

    void readAnnotations(SourceDocument& doc, const std::function<void()>& progress) {
        const int pages = static_cast<int>(doc.pages.size());
        auto pass = std::make_shared<AnnotationPass>();
        pass->session = m_session.get();
        pass->limits = m_limits;
        pass->looping = m_looping;
        pass->singlePage = m_session->type() == DDJVU_DOCTYPE_SINGLEPAGE;
        // DjVuLibre's s-expression reader recurses once for every open parenthesis: plain
        // annotation text nested deeper than any real document's is never handed to it.
        // Compressed annotations cannot be looked into here; the thread's large stack is
        // what carries them.
        for (int index = 0; index < pages; ++index) {
            if (m_looping.count(index)) continue;
            for (const Form& form : formsOfPage(index)) {
                for (const std::string& chunk :
                     djvuconvert::chunksOf(form.path, form.offset, "ANTa", kAnnotationBytes)) {
                    if (chunk.size() >= kAnnotationBytes)
                        pass->refused[index] = "annotations too large to read";
                    else if (nestingDepth(chunk) > kAnnotationDepth)
                        pass->refused[index] = "annotations nested deeper than " +
                                               std::to_string(kAnnotationDepth) + " levels";
                }
            }
        }
        pass->links.resize(static_cast<std::size_t>(pages));
        AnnotationThread worker([pass] {
            toolsafety::handleCrashesOnThisThread();
            annotate(*pass);
        });
        std::unique_lock lock(pass->mutex);
        int seen = 0;
        bool tooBig = false;
        while (!pass->finished && !m_abandoned) {
            // Each page gets the patience of a request and a little more, from the moment
            // the page before it was done, and no more memory than the tool may take: what
            // DjVuLibre builds for a page's annotations grows while it works on them.
            const auto deadline =
                std::chrono::steady_clock::now() + m_limits.patience + std::chrono::seconds(2);
            while (!pass->done.wait_for(lock, std::chrono::milliseconds(50),
                                        [&] { return pass->finished || pass->pagesDone > seen; })) {
                tooBig = toolsafety::residentBytes() > m_limits.residentBytes;
                if (tooBig || std::chrono::steady_clock::now() > deadline) {
                    m_abandoned = true;
                    break;
                }
            }
            for (; seen < pass->pagesDone; ++seen) progress();
        }
        for (int index = 0; index < pass->pagesDone; ++index)
            doc.pages[static_cast<std::size_t>(index)].links =
                std::move(pass->links[static_cast<std::size_t>(index)]);
        for (const auto& [index, problem] : pass->problems) pageProblem(index, problem);
        if (pass->pagesDone > 0) {
            doc.metadata = std::move(pass->metadata);
            if (pass->keysCut)
                doc.problems.push_back("metadata keys beyond the first " +
                                       std::to_string(m_limits.metadataKeys) + " dropped");
            if (pass->metadataTooBig) doc.problems.push_back("metadata needing too much memory");
        }
        if (m_abandoned) {
            pass->stop = true;
            for (int index = pass->pagesDone; index < pages; ++index)
                pageProblem(index,
                            tooBig ? "links needing too much memory" : "links not read in time");
            lock.unlock();
            worker.detach();
        } else {
            lock.unlock();
            worker.join();
        }
    }

    // Finds every component's form, and which component is which page.
    void locateForms(int pages) {
        const auto slash = m_path.rfind('/');
        m_folder = slash == std::string::npos ? std::string(".") : m_path.substr(0, slash);
        const ddjvu_document_type_t kind = m_session->type();
        if (kind == DDJVU_DOCTYPE_SINGLEPAGE) {
            m_pageForm[0] = "";
            m_forms[""] = {m_path, 0};
            return;
        }
        if (kind != DDJVU_DOCTYPE_BUNDLED && kind != DDJVU_DOCTYPE_INDIRECT) return;
        const int files = m_session->fileCount();
        const std::vector<unsigned long long> offsets = kind == DDJVU_DOCTYPE_BUNDLED
                                                            ? djvuconvert::bundledOffsets(m_path)
                                                            : std::vector<unsigned long long>{};
        if (kind == DDJVU_DOCTYPE_BUNDLED && static_cast<int>(offsets.size()) != files) return;
        for (int f = 0; f < files; ++f) {
            const auto info = m_session->fileInfo(f);
            if (!info || !info->id) continue;
            m_forms[info->id] =
                kind == DDJVU_DOCTYPE_BUNDLED
                    ? Form{m_path, offsets[static_cast<std::size_t>(f)]}
                    : Form{m_folder + "/" + (info->name ? info->name : info->id), 0};
            if (info->type == 'P' && info->pageno >= 0 && info->pageno < pages)
                m_pageForm[info->pageno] = info->id;
        }
    }

    // The page's own form and the ones it includes, as far as they can be found (pages
    // whose includes loop are never asked about); at most a few hundred.
    std::vector<Form> formsOfPage(int index) const {
        std::vector<Form> forms;
        const auto page = m_pageForm.find(index);
        if (page == m_pageForm.end()) return forms;
        const bool singlePage = m_session->type() == DDJVU_DOCTYPE_SINGLEPAGE;
        std::set<std::string> seen{page->second};
        std::vector<Form> pending{m_forms.at(page->second)};
        while (!pending.empty() && forms.size() < 256) {
            forms.push_back(pending.back());
            pending.pop_back();
            for (const std::string& id :
                 djvuconvert::includedIds(forms.back().path, forms.back().offset)) {
                if (!seen.insert(id).second) continue;
                if (const auto found = m_forms.find(id); found != m_forms.end())
                    pending.push_back(found->second);
                else if (singlePage && id.find('/') == std::string::npos)
                    pending.push_back({m_folder + "/" + id, 0});
            }
        }
        return forms;
    }

    void readNames(std::vector<PageName>& names) {
        const int files = m_session->fileCount();
        for (int f = 0; f < files; ++f) {
            const auto info = m_session->fileInfo(f);
            if (!info || info->type != 'P' || info->pageno < 0 ||
                info->pageno >= static_cast<int>(names.size())) {
                continue;
            }
            auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
            names[static_cast<std::size_t>(info->pageno)] = {text(info->id), text(info->name),
                                                             text(info->title)};
        }
    }

    const std::string m_path;
    const ReadLimits m_limits;
    std::unique_ptr<DjVuSession> m_session;
    std::set<int> m_looping;
    long long m_textBytes;       // hidden text bytes still allowed
    long long m_textWork;        // hidden text bytes DjVuLibre may still unpack for us
    const bool m_textAtCeiling;  // the document's text allowance is the most kept for any
    std::size_t m_pieces = 0;
    std::map<std::string, std::set<int>> m_pageProblems;  // reason -> pages
    bool m_abandoned = false;                             // the annotation thread was given up on
    int m_textTimeouts = 0;  // text requests that were not answered in time
    static constexpr int kTimeoutsBeforeGivingUp = 3;
    // Real annotations nest a few levels; DjVuLibre's reader recurses once per level.
    static constexpr int kAnnotationDepth = 4096;
    static constexpr std::size_t kAnnotationBytes = std::size_t{64} << 20;
    std::string m_folder;
    std::map<std::string, Form> m_forms;    // component id -> where its form lies
    std::map<int, std::string> m_pageForm;  // page -> component id
};

}  // namespace

SourceDocument readDjVu(const std::string& path, const std::function<void()>& progress) {
    ReadLimits limits;
    limits.patience = toolsafety::withinStallLimit(limits.patience);
    return Reader(path, limits).read(progress);
}

}  // namespace vellumfinish

#include "djvusession.h"

#include "djvumessages.h"
#include "includegraph.h"
#include "safety.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace djvuconvert {
namespace {

using Clock = std::chrono::steady_clock;

// How long opening a document may take before it is given up.
constexpr std::chrono::seconds kOpenPatience{30};
// How long one page's directory entry may take.
constexpr std::chrono::seconds kInfoPatience{10};

// DjVuLibre turns file names into its own UTF-8 form and back through the C library's
// multibyte functions, and creating a context resets the locale from the environment.
// Under the plain "C" locale a name in another script would not survive the trip, so
// the character type falls back to C.UTF-8 whenever the environment does not name UTF-8.
void ensureUtf8FileNames() {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

// DjVuLibre prefixes its messages with an internal code such as "[1-11711] ".
std::string withoutMessageCode(const char* message) {
    std::string text(message);
    if (text.size() > 2 && text[0] == '[') {
        const auto close = text.find("] ");
        if (close != std::string::npos && text.find_first_not_of("0123456789-", 1) == close)
            text.erase(0, close + 2);
    }
    return text;
}

// Why a page reaching an include cycle is refused: the first unsafe component on its
// chains (a missing or unreadable one) when there is one, else the loop itself.
std::string unsafeReason(const std::string& page,
                         const std::map<std::string, std::vector<std::string>>& edges,
                         const std::map<std::string, std::string>& unsafe) {
    std::set<std::string> seen{page};
    std::vector<std::string> next{page};
    while (!next.empty()) {
        const std::string node = next.back();
        next.pop_back();
        if (const auto found = unsafe.find(node); found != unsafe.end()) return found->second;
        if (const auto out = edges.find(node); out != edges.end())
            for (const std::string& target : out->second)
                if (seen.insert(target).second) next.push_back(target);
    }
    return kIncludesItself;
}

}  // namespace

DjVuSession::DjVuSession(const char* program, std::function<void()> onMessage)
    : m_onMessage(std::move(onMessage)), m_program(program) {}

DjVuSession::~DjVuSession() {
    if (m_document) ddjvu_document_release(m_document);
    if (m_context) ddjvu_context_release(m_context);
}

bool DjVuSession::singlePageIncludesItself(const std::string& path) {
    const std::string form = formTypeOf(path);
    return !form.empty() && form != "DJVM" && singlePageReachesCycle(path);
}

void DjVuSession::waitForMessage(std::chrono::milliseconds patience) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t seen = m_messages;
    m_messageArrived.wait_for(lock, patience, [&] { return m_messages != seen; });
}

void DjVuSession::pump(bool block) {
    if (block) ddjvu_message_wait(m_context);
    while (const ddjvu_message_t* message = ddjvu_message_peek(m_context)) {
        if (message->m_any.tag == DDJVU_ERROR && message->m_error.message) {
            std::string text =
                withoutMessageCode(readableMessage(message->m_error.message).c_str());
            if (message->m_any.page) {
                std::string& slot = m_pageErrors[message->m_any.page];
                if (slot.empty()) slot = std::move(text);
            } else {
                if (m_firstError.empty()) m_firstError = text;
                m_lastError = std::move(text);
            }
        }
        ddjvu_message_pop(m_context);
    }
}

void DjVuSession::pump() {
    pump(false);
}

bool DjVuSession::open(const std::string& path, std::string& error) {
    skipMessageCatalog();
    m_context = ddjvu_context_create(m_program);
    if (!m_context) {
        error = "cannot start the DjVu decoder";
        return false;
    }
    ensureUtf8FileNames();
    ddjvu_message_set_callback(
        m_context,
        [](ddjvu_context_t*, void* data) {
            auto* self = static_cast<DjVuSession*>(data);
            {
                std::lock_guard lock(self->m_mutex);
                ++self->m_messages;
            }
            self->m_messageArrived.notify_all();
            if (self->m_onMessage) self->m_onMessage();
        },
        this);
    // Without the cache: a page's decoded data goes as soon as its reader lets it go, so
    // that memory does not grow with the document.
    m_document = ddjvu_document_create_by_filename(m_context, path.c_str(), FALSE);
    if (!m_document) {
        pump(false);
        error = m_firstError.empty() ? "cannot open the document" : m_firstError;
        return false;
    }
    const auto deadline = Clock::now() + toolsafety::withinStallLimit(kOpenPatience);
    while (!ddjvu_document_decoding_done(m_document)) {
        if (Clock::now() > deadline) {
            error = "the document's directory could not be read in time";
            return false;
        }
        waitForMessage(std::chrono::milliseconds(100));
        pump(false);
    }
    pump(false);
    if (ddjvu_document_decoding_error(m_document)) {
        error = m_firstError.empty() ? "cannot open the document" : m_firstError;
        return false;
    }
    return true;
}

int DjVuSession::pageCount() const {
    return ddjvu_document_get_pagenum(m_document);
}

ddjvu_document_type_t DjVuSession::type() const {
    return ddjvu_document_get_type(m_document);
}

int DjVuSession::fileCount() const {
    return ddjvu_document_get_filenum(m_document);
}

std::optional<ddjvu_fileinfo_t> DjVuSession::fileInfo(int index) {
    ddjvu_fileinfo_t info{};
    ddjvu_status_t status;
    const auto deadline = Clock::now() + toolsafety::withinStallLimit(kInfoPatience);
    while ((status = ddjvu_document_get_fileinfo(m_document, index, &info)) < DDJVU_JOB_OK) {
        if (Clock::now() > deadline) return std::nullopt;
        waitForMessage(std::chrono::milliseconds(100));
        pump(false);
    }
    if (status != DDJVU_JOB_OK) return std::nullopt;
    return info;
}

std::map<int, std::string> DjVuSession::pagesWithUnusableNames() {
    std::map<int, std::string> pages;
    const ddjvu_document_type_t kind = type();
    if (kind != DDJVU_DOCTYPE_BUNDLED && kind != DDJVU_DOCTYPE_INDIRECT) return pages;
    const auto climbs = [](const char* name) {
        if (!name) return false;
        const std::string text = std::string("/") + name + "/";
        return text.find("/../") != std::string::npos;
    };
    const int files = fileCount();
    for (int i = 0; i < files; ++i) {
        const auto info = fileInfo(i);
        if (!info || info->type != 'P' || info->pageno < 0) continue;
        if (!info->id || !*info->id)
            pages[info->pageno] = "the document's directory gives the page no name";
        else if (climbs(info->id) || climbs(info->name))
            pages[info->pageno] = "the document's directory names the page outside its folder";
    }
    return pages;
}

std::map<int, std::string> DjVuSession::pagesWithIncludeLoops(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::map<std::string, std::vector<std::string>> edges;
    std::vector<std::string> starts;
    std::map<std::string, int> pageOfNode;
    // Components taken as unsafe without a loop of their own, and what the reason says.
    std::map<std::string, std::string> unsafe;
    std::set<std::string> damaged;  // components whose chunks run past their form

    const ddjvu_document_type_t kind = type();
    if (kind == DDJVU_DOCTYPE_BUNDLED || kind == DDJVU_DOCTYPE_INDIRECT) {
        const int files = fileCount();
        const std::vector<unsigned long long> offsets = kind == DDJVU_DOCTYPE_BUNDLED
                                                            ? bundledOffsets(path)
                                                            : std::vector<unsigned long long>{};
        if (kind == DDJVU_DOCTYPE_BUNDLED && static_cast<int>(offsets.size()) != files) return {};
        for (int i = 0; i < files; ++i) {
            const auto info = fileInfo(i);
            if (!info || !info->id) continue;
            const std::string node = info->id;
            const std::string file = info->name ? info->name : node;
            Includes includes = kind == DDJVU_DOCTYPE_BUNDLED
                                    ? includesOf(path, offsets[static_cast<std::size_t>(i)])
                                    : includesOf(folder + "/" + file, 0);
            // A name DjVuLibre cannot use (not UTF-8, say) makes it load the file by its id:
            // what that file includes counts too.
            if (kind == DDJVU_DOCTYPE_INDIRECT && file != node) {
                Includes byId = includesOf(folder + "/" + node, 0);
                includes.ids.insert(includes.ids.end(), byId.ids.begin(), byId.ids.end());
                includes.unknown = includes.unknown || byId.unknown;
                includes.special = includes.special || byId.special;
            }
            // A component this check cannot read may still be found by DjVuLibre; what it
            // includes is unknown, so it counts as a loop of its own.
            if (includes.unknown) {
                includes.ids.push_back(node);
                const std::string problem =
                    includes.special ? "is not a regular file" : "cannot be read";
                unsafe[node] = info->type == 'P'
                                   ? "the page's file " + file + " " + problem
                                   : "the page includes " + node + ", which " + problem;
            }
            if (includes.damaged) damaged.insert(node);
            edges[node] = std::move(includes.ids);
            if (info->type == 'P') {
                starts.push_back(node);
                pageOfNode[node] = info->pageno;
            }
        }
        // An include that names no component of the document may still be resolved by
        // DjVuLibre in some way this check does not follow, so it is not trusted either;
        // unless the document is indirect and no file of that name stands beside it, when
        // there is nothing DjVuLibre could open (a book whose dictionary went missing
        // keeps its text).
        std::vector<std::string> unresolved;
        for (const auto& [node, targets] : edges)
            for (const std::string& target : targets)
                if (!edges.count(target)) unresolved.push_back(target);
        for (const std::string& target : unresolved) {
            const bool absent =
                kind == DDJVU_DOCTYPE_INDIRECT && target.find('/') == std::string::npos &&
                access((folder + "/" + target).c_str(), F_OK) != 0 && errno == ENOENT;
            edges[target] = absent ? std::vector<std::string>{} : std::vector<std::string>{target};
            if (!absent) unsafe[target] = "the page includes " + target + ", which is missing";
        }
        // DjVuLibre gives up on a damaged component, and a page including it then waits
        // for it without end; the damaged page itself is left to DjVuLibre.
        const std::string broken = "\n(damaged component)";
        for (auto& [node, targets] : edges) {
            for (const std::string& target : targets) {
                if (!damaged.count(target) || target == node) continue;
                unsafe.emplace(node, "the page includes " + target + ", which is damaged");
                targets.push_back(broken);
                break;
            }
        }
        if (!damaged.empty()) edges[broken] = {broken};
    } else if (kind == DDJVU_DOCTYPE_SINGLEPAGE) {
        if (singlePageReachesCycle(path)) return {{0, kIncludesItself}};
        return {};
    }
    std::map<int, std::string> pages;
    for (const std::string& node : nodesReachingCycles(edges, starts))
        pages[pageOfNode[node]] = unsafeReason(node, edges, unsafe);
    return pages;
}

std::optional<ddjvu_pageinfo_t> DjVuSession::pageInfo(int index, std::string& error) {
    ddjvu_pageinfo_t info{};
    ddjvu_status_t status;
    m_lastError.clear();
    const auto deadline = Clock::now() + toolsafety::withinStallLimit(kInfoPatience);
    while ((status = ddjvu_document_get_pageinfo(m_document, index, &info)) < DDJVU_JOB_OK) {
        if (Clock::now() > deadline) {
            error = "the page's size could not be read in time";
            return std::nullopt;
        }
        waitForMessage(std::chrono::milliseconds(100));
        pump(false);
    }
    pump(false);
    if (status != DDJVU_JOB_OK || info.width <= 0 || info.height <= 0) {
        error = m_lastError.empty() ? std::string("no page information") : m_lastError;
        return std::nullopt;
    }
    return info;
}

StartedPage DjVuSession::startPage(int index, long long maxPixels) {
    StartedPage started;
    const auto info = pageInfo(index, started.error);
    if (!info) return started;
    // The directory gives the stored size; the page is written as displayed.
    const bool quarterTurn = (info->rotation & 1) != 0;
    started.width = quarterTurn ? info->height : info->width;
    started.height = quarterTurn ? info->width : info->height;
    started.dpi = info->dpi;
    if (static_cast<long long>(info->width) * info->height > maxPixels) {
        started.error = "page too large to render";
        return started;
    }
    started.page = ddjvu_page_create_by_pageno(m_document, index);
    if (!started.page) started.error = "cannot create the page";
    return started;
}

bool DjVuSession::decodingDone(ddjvu_page_t* page) const {
    return ddjvu_page_decoding_done(page);
}

bool DjVuSession::decodingFailed(ddjvu_page_t* page) const {
    return ddjvu_page_decoding_error(page);
}

std::string DjVuSession::errorFor(ddjvu_page_t* page) const {
    const auto found = m_pageErrors.find(page);
    if (found != m_pageErrors.end()) return found->second;
    return m_lastError.empty() ? std::string("page decoding failed") : m_lastError;
}

void DjVuSession::release(ddjvu_page_t* page) {
    m_pageErrors.erase(page);
    ddjvu_page_release(page);
    pump(false);
}

std::string DjVuSession::pageDump(int index) {
    char* dump = ddjvu_document_get_pagedump(m_document, index);
    std::string text = dump ? dump : "";
    std::free(dump);
    return text;
}

miniexp_t DjVuSession::expression(const std::function<miniexp_t(ddjvu_document_t*)>& request,
                                  std::chrono::milliseconds patience) {
    m_lastError.clear();
    const auto deadline = Clock::now() + patience;
    miniexp_t result;
    while ((result = request(m_document)) == miniexp_dummy) {
        if (Clock::now() > deadline) break;
        waitForMessage(std::chrono::milliseconds(100));
        pump(false);
    }
    pump(false);
    return result;
}

void DjVuSession::releaseExpression(miniexp_t expression) {
    ddjvu_miniexp_release(m_document, expression);
}

StoredSize backgroundSizeInDump(const std::string& dump) {
    const auto at = dump.find("BG44 [");
    if (at == std::string::npos) return {};
    const auto end = dump.find('\n', at);
    const std::string line = dump.substr(at, end == std::string::npos ? end : end - at);
    const auto size = line.rfind(", ");
    if (size == std::string::npos) return {};
    char* rest = nullptr;
    const long width = std::strtol(line.c_str() + size + 2, &rest, 10);
    if (rest == nullptr || *rest != 'x') return {};
    const long height = std::strtol(rest + 1, nullptr, 10);
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace djvuconvert

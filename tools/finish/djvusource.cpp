#include "djvusource.h"

#include "djvumessages.h"
#include "textcodec.h"

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vellumfinish {

namespace {

// Hidden text is at most seven levels deep and outlines rarely pass ten; deeper input is
// malformed and is cut off rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 64;

std::optional<int> integer(miniexp_t value) {
    if (miniexp_numberp(value)) return miniexp_to_int(value);
    if (miniexp_doublep(value)) return static_cast<int>(miniexp_to_double(value));
    return std::nullopt;
}

std::string bytesOf(miniexp_t value) {
    const char* data = nullptr;
    const std::size_t length = miniexp_to_lstr(value, &data);
    return data ? std::string(data, length) : std::string();
}

bool isFailure(miniexp_t value) {
    return miniexp_symbolp(value) && (std::strcmp(miniexp_to_name(value), "failed") == 0 ||
                                      std::strcmp(miniexp_to_name(value), "stopped") == 0);
}

void collectText(miniexp_t zone, int depth, std::vector<TextPiece>& out) {
    if (!miniexp_consp(zone) || depth > kMaxDepth) return;
    const auto x0 = integer(miniexp_nth(1, zone));
    const auto y0 = integer(miniexp_nth(2, zone));
    const auto x1 = integer(miniexp_nth(3, zone));
    const auto y1 = integer(miniexp_nth(4, zone));
    const miniexp_t rest = miniexp_cddr(miniexp_cdddr(zone));
    if (miniexp_stringp(miniexp_car(rest))) {
        // Any zone with text and a box is placed, whatever its type.
        if (x0 && y0 && x1 && y1) {
            out.push_back({{*x0, *y0, *x1, *y1}, normalizeDjVuText(bytesOf(miniexp_car(rest)))});
        }
        return;
    }
    for (miniexp_t child = rest; miniexp_consp(child); child = miniexp_cdr(child)) {
        collectText(miniexp_car(child), depth + 1, out);
    }
}

std::optional<PixelBox> shapeBox(miniexp_t shape) {
    if (!miniexp_consp(shape) || !miniexp_symbolp(miniexp_car(shape))) return std::nullopt;
    const std::string kind = miniexp_to_name(miniexp_car(shape));
    std::vector<int> numbers;
    for (miniexp_t p = miniexp_cdr(shape); miniexp_consp(p); p = miniexp_cdr(p)) {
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

std::vector<LinkArea> collectLinks(miniexp_t annotations) {
    std::vector<LinkArea> links;
    std::unique_ptr<miniexp_t, decltype(&std::free)> areas(ddjvu_anno_get_hyperlinks(annotations),
                                                           &std::free);
    if (!areas) return links;
    for (miniexp_t* area = areas.get(); *area; ++area) {
        // (maparea url comment shape options...), url being "href" or (url "href" "target")
        miniexp_t url = miniexp_nth(1, *area);
        if (miniexp_consp(url)) url = miniexp_nth(1, url);
        if (!miniexp_stringp(url)) continue;
        std::string href = normalizeDjVuText(bytesOf(url));
        if (href.empty()) continue;  // highlights and notes lead nowhere
        const miniexp_t comment = miniexp_nth(2, *area);
        const auto box = shapeBox(miniexp_nth(3, *area));
        if (!box) continue;
        links.push_back(
            {std::move(href),
             miniexp_stringp(comment) ? normalizeDjVuText(bytesOf(comment)) : std::string(), *box});
    }
    return links;
}

std::vector<OutlineEntry> collectOutline(miniexp_t list, int depth) {
    std::vector<OutlineEntry> entries;
    for (miniexp_t p = list; miniexp_consp(p); p = miniexp_cdr(p)) {
        const miniexp_t item = miniexp_car(p);
        if (!miniexp_consp(item) || !miniexp_stringp(miniexp_car(item))) continue;
        OutlineEntry entry;
        entry.title = normalizeDjVuText(bytesOf(miniexp_car(item)));
        const miniexp_t href = miniexp_cadr(item);
        if (miniexp_stringp(href)) entry.href = normalizeDjVuText(bytesOf(href));
        if (depth < kMaxDepth) entry.children = collectOutline(miniexp_cddr(item), depth + 1);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::pair<std::string, std::string>> collectMetadata(miniexp_t annotations) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::unique_ptr<miniexp_t, decltype(&std::free)> keys(ddjvu_anno_get_metadata_keys(annotations),
                                                          &std::free);
    if (!keys) return fields;
    for (miniexp_t* key = keys.get(); *key; ++key) {
        const char* value = ddjvu_anno_get_metadata(annotations, *key);
        if (value && miniexp_symbolp(*key)) {
            fields.emplace_back(miniexp_to_name(*key), normalizeDjVuText(value));
        }
    }
    return fields;
}

class Session final {
public:
    // The message catalog is skipped at start and read only to word an error (as the decoder
    // does): it is most of the start-up time of a small document.
    Session()
        : m_context((djvuconvert::skipMessageCatalog(), ddjvu_context_create("VellumFinish"))) {
        if (!m_context) throw SourceError("cannot start DjVuLibre");
    }
    ~Session() {
        if (m_document) ddjvu_document_release(m_document);
        ddjvu_context_release(m_context);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void open(const std::string& path) {
        m_document = ddjvu_document_create_by_filename(m_context, path.c_str(), TRUE);
        if (!m_document) throw SourceError("cannot open " + path);
        while (!ddjvu_document_decoding_done(m_document)) pump(true);
        pump(false);
        if (ddjvu_document_decoding_error(m_document) ||
            ddjvu_document_get_pagenum(m_document) < 1) {
            throw SourceError(m_firstError.empty() ? "not a readable DjVu document" : m_firstError);
        }
    }

    SourceDocument read(const std::function<void()>& progress) {
        SourceDocument doc;
        const int pages = ddjvu_document_get_pagenum(m_document);
        doc.pages.resize(static_cast<std::size_t>(pages));
        doc.names.resize(static_cast<std::size_t>(pages));
        readNames(doc.names);
        for (int i = 0; i < pages; ++i) {
            SourcePage& page = doc.pages[static_cast<std::size_t>(i)];
            page.facts = facts(i);
            if (const miniexp_t text =
                    wait([&] { return ddjvu_document_get_pagetext(m_document, i, "word"); });
                !isFailure(text)) {
                page.text.emplace();
                collectText(text, 0, *page.text);
                page.text->shrink_to_fit();  // a long book holds every page's text
                ddjvu_miniexp_release(m_document, text);
            }
            if (const miniexp_t anno =
                    wait([&] { return ddjvu_document_get_pageanno(m_document, i); });
                !isFailure(anno)) {
                page.links = collectLinks(anno);
                if (i == 0) m_firstPageMetadata = collectMetadata(anno);
                ddjvu_miniexp_release(m_document, anno);
            }
            progress();
        }

        if (const miniexp_t outline = wait([&] { return ddjvu_document_get_outline(m_document); });
            !isFailure(outline)) {
            // (bookmarks entries...)
            doc.outline = miniexp_consp(outline) ? collectOutline(miniexp_cdr(outline), 0)
                                                 : std::vector<OutlineEntry>();
            ddjvu_miniexp_release(m_document, outline);
        }

        if (const miniexp_t anno = wait([&] { return ddjvu_document_get_anno(m_document, 1); });
            !isFailure(anno)) {
            doc.metadata = collectMetadata(anno);
            ddjvu_miniexp_release(m_document, anno);
        }
        // Single-page files keep their metadata with the page.
        if ((!doc.metadata || doc.metadata->empty()) && !m_firstPageMetadata.empty()) {
            doc.metadata = m_firstPageMetadata;
        }
        return doc;
    }

private:
    // Handles the pending messages, keeping the first error; waits for one first when
    // `block` is set.
    void pump(bool block) {
        if (block) ddjvu_message_wait(m_context);
        while (const ddjvu_message_t* message = ddjvu_message_peek(m_context)) {
            if (message->m_any.tag == DDJVU_ERROR && m_firstError.empty() &&
                message->m_error.message) {
                m_firstError = djvuconvert::readableMessage(message->m_error.message);
            }
            ddjvu_message_pop(m_context);
        }
    }

    template <typename Request>
    miniexp_t wait(Request request) {
        miniexp_t result;
        while ((result = request()) == miniexp_dummy) pump(true);
        return result;
    }

    std::optional<PageFacts> facts(int page) {
        ddjvu_pageinfo_t info{};
        ddjvu_status_t status;
        while ((status = ddjvu_document_get_pageinfo(m_document, page, &info)) < DDJVU_JOB_OK)
            pump(true);
        if (status != DDJVU_JOB_OK || info.width <= 0 || info.height <= 0) return std::nullopt;
        return PageFacts{info.width, info.height, info.dpi > 0 ? info.dpi : 300, info.rotation & 3};
    }

    void readNames(std::vector<PageName>& names) {
        const int files = ddjvu_document_get_filenum(m_document);
        for (int f = 0; f < files; ++f) {
            ddjvu_fileinfo_t info{};
            ddjvu_status_t status;
            while ((status = ddjvu_document_get_fileinfo(m_document, f, &info)) < DDJVU_JOB_OK)
                pump(true);
            if (status != DDJVU_JOB_OK || info.type != 'P' || info.pageno < 0 ||
                info.pageno >= static_cast<int>(names.size())) {
                continue;
            }
            auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
            names[static_cast<std::size_t>(info.pageno)] = {text(info.id), text(info.name),
                                                            text(info.title)};
        }
    }

    ddjvu_context_t* m_context;
    ddjvu_document_t* m_document = nullptr;
    std::string m_firstError;
    std::vector<std::pair<std::string, std::string>> m_firstPageMetadata;
};

}  // namespace

SourceDocument readDjVu(const std::string& path, const std::function<void()>& progress) {
    Session session;
    session.open(path);
    return session.read(progress);
}

}  // namespace vellumfinish

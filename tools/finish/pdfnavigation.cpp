/*
 * Builds the navigation of the finished PDF from the DjVu's source model: the outline tree, the
 * link annotations of each page and the document information dictionary. Each href is resolved
 * with resolveTarget against the page directory, and destination turns the result into either a
 * /Dest array for a page or a /URI action. A target that leads nowhere gives an empty key: outline
 * items then stay without a destination, and link areas are dropped. writeItems recurses over
 * nested entries, chaining siblings and setting /First, /Last and /Count on each parent.
 */
#include "pdfnavigation.h"

#include "targets.h"
#include "textcodec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vellumfinish {

namespace {

// The action or destination for a target, or a null handle when it leads nowhere.
std::pair<std::string, QPDFObjectHandle> destination(const Target& target,
                                                     const PageDirectory& directory) {
    // A page index at or past the PDF's page count fails this test and leads nowhere.
    if (target.kind == Target::Kind::Page &&
        target.page < static_cast<int>(directory.pages.size())) {
        // Keep the reader's zoom; go to the page.
        auto dest = QPDFObjectHandle::newArray();
        dest.appendItem(directory.pages[static_cast<std::size_t>(target.page)]);
        // /XYZ with three nulls keeps the viewer's current left, top and zoom, so only the page
        // changes.
        dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
        dest.appendItem(QPDFObjectHandle::newNull());
        dest.appendItem(QPDFObjectHandle::newNull());
        dest.appendItem(QPDFObjectHandle::newNull());
        return {"/Dest", dest};
    }
    if (target.kind == Target::Kind::Uri) {
        auto action = QPDFObjectHandle::newDictionary();
        action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
        action.replaceKey("/URI", QPDFObjectHandle::newString(asciiUri(target.uri)));
        return {"/A", action};
    }
    // The empty key is how callers tell that the target leads nowhere; the handle is left
    // uninitialized.
    return {};
}

// Writes `entries` under `parent`; returns how many entries are visible below the parent
// when it is open.
int writeItems(QPDF& pdf, QPDFObjectHandle parent, const std::vector<OutlineEntry>& entries,
               int depth, const PageDirectory& directory) {
    // While previous is uninitialized the item becomes the parent's /First; every later item is
    // chained to the one before through /Prev and /Next.
    QPDFObjectHandle previous;
    int visible = 0;
    for (const OutlineEntry& entry : entries) {
        auto item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(entry.title));
        item.replaceKey("/Parent", parent);
        const auto [key, value] =
            destination(resolveTarget(entry.href, directory.names, -1), directory);
        if (!key.empty()) item.replaceKey(key, value);
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", item);
            item.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", item);
        }
        // /Last is rewritten on every pass, so it ends on the final sibling.
        parent.replaceKey("/Last", item);
        previous = item;
        ++visible;
        if (!entry.children.empty()) {
            const int below = writeItems(pdf, item, entry.children, depth + 1, directory);
            // Open at the top level, so the first level of chapters shows; closed below.
            const bool open = depth == 0;
            // A positive /Count marks the item open and a negative one closed. For example, a
            // top-level item with 3 visible below gets 3 and adds 3 to its parent's total, while a
            // depth-1 item with 2 below gets -2 and adds nothing.
            item.replaceKey("/Count", QPDFObjectHandle::newInteger(open ? below : -below));
            if (open) visible += below;
        }
    }
    return visible;
}

}  // namespace

std::string asciiUri(const std::string& url) {
    std::string out;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control bytes, DEL and every byte with the high bit set are escaped: a space
        // becomes %20 and byte 0xC3 becomes %C3. The 4-byte buffer holds '%', two hex digits and
        // the terminator.
        if (byte <= 0x20 || byte >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void writeOutline(QPDF& pdf, const std::vector<OutlineEntry>& entries,
                  const PageDirectory& directory) {
    auto root = pdf.getRoot();
    // An empty list leaves any existing outline and page mode untouched.
    if (entries.empty()) return;
    auto outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    // Entries at the top level are visible; they are all counted, as are their open children.
    const int visible = writeItems(pdf, outlines, entries, 0, directory);
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(visible));
    root.replaceKey("/Outlines", outlines);
    // The viewer then opens with the outline panel showing.
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
}

void writeLinks(QPDF& pdf, QPDFObjectHandle page, int pageIndex, const std::vector<LinkArea>& links,
                const PageFrame& frame, const PageDirectory& directory) {
    QPDFObjectHandle annots;
    for (const LinkArea& link : links) {
        const auto [key, value] =
            destination(resolveTarget(link.href, directory.names, pageIndex), directory);
        if (key.empty()) continue;
        // The box is normalized before the frame converts it to PDF points.
        const PointRect rect = frame.toPoints(normalized(link.box));
        auto annot = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
        annot.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                      rect.llx, rect.lly, rect.urx, rect.ury)));
        // A zero border width draws no frame around the link.
        annot.replaceKey("/Border", QPDFObjectHandle::parse("[0 0 0]"));
        annot.replaceKey("/P", page);
        annot.replaceKey(key, value);
        if (!link.comment.empty()) {
            annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(link.comment));
        }
        // /Annots is looked up only once a link resolves, so a page without usable links is not
        // modified. An existing array is appended to; anything else is replaced by a new array.
        if (!annots.isInitialized()) {
            annots = page.getKey("/Annots");
            if (!annots.isArray()) {
                annots = QPDFObjectHandle::newArray();
                page.replaceKey("/Annots", annots);
            }
        }
        annots.appendItem(annot);
    }
}

void writeDocumentInfo(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& fields,
                       Losses& losses) {
    if (fields.empty()) return;
    auto trailer = pdf.getTrailer();
    auto info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    static const char* const standard[] = {"Title",    "Author",       "Subject",
                                           "Keywords", "Creator",      "Producer",
                                           "Trapped",  "CreationDate", "ModDate"};
    std::vector<std::string> written;
    for (const auto& [key, value] : fields) {
        std::string name = key;
        // Keys are compared in lower case, so "title" or "TITLE" is written as "Title"; a key that
        // matches none keeps its own spelling.
        for (const char* candidate : standard) {
            std::string lower = candidate;
            std::string keyLower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::transform(keyLower.begin(), keyLower.end(), keyLower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (lower == keyLower) name = candidate;
        }
        // Only the first field that maps to a given name is considered. The name is recorded
        // before its value is checked, so a later duplicate is skipped even when the first one was
        // reported as a loss.
        if (name.empty() || std::find(written.begin(), written.end(), name) != written.end())
            continue;
        written.push_back(name);
        if (name == "CreationDate" || name == "ModDate") {
            const auto date = pdfDateFromRfc3339(value);
            // An unreadable date reports the original key and writes no entry.
            if (!date) {
                losses.metadataField(key);
                continue;
            }
            info.replaceKey("/" + name, QPDFObjectHandle::newString(*date));
        } else if (name == "Trapped") {
            // Only these three values are written, as names, so "True" becomes /True; anything
            // else is reported to losses.
            if (value == "True" || value == "False" || value == "Unknown") {
                info.replaceKey("/Trapped", QPDFObjectHandle::newName("/" + value));
            } else {
                losses.metadataField(key);
            }
        } else {
            // Every other key, standard or not, is written as a Unicode text string.
            info.replaceKey("/" + name, QPDFObjectHandle::newUnicodeString(value));
        }
    }
}

}  // namespace vellumfinish

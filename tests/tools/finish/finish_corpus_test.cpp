// VellumFinish on the real documents of ../shared/corpus: their text, outlines and links
// come through, and the text layer stays small.

#include "finishsupport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace finishtest;

namespace {

const QString kCorpus = QStringLiteral(VC_CORPUS);

// Builds the intermediate PDF, finishes it into folder/name and returns that path. Failures are
// only recorded with EXPECT, so the path comes back even when nothing was written, and the
// caller's next check fails on it.
QString finished(const QString& source, const QString& folder, const QString& name) {
    const QString input = intermediatePdf(source, folder);
    EXPECT_FALSE(input.isEmpty()) << source.toStdString();
    const QString output = folder + "/" + name;
    const ToolRun run = runFinish(source, input, output);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return output;
}

// --- reading djvused's output -------------------------------------------------------------

// A parsed s-expression: a string, a symbol or number (as text), or a list.
struct Sexp {
    // A default Sexp is an empty List, and this is also what parseSexp returns at end of input.
    enum class Kind { String, Atom, List } kind = Kind::List;
    QString text;
    std::vector<Sexp> items;
};

// Reads one expression starting at `at` and leaves `at` just past it. A list recurses until ')' or
// end of input, and the ++at after the loop steps over that ')'. In strings, up to three octal
// digits form one byte, so "\303\251" gives 0xC3 0xA9, which decodes as UTF-8 "é". A letter from
// "abtnvfr" becomes its control character, and any other escaped character stands for itself.
Sexp parseSexp(const QByteArray& data, int& at) {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    Sexp out;
    if (at >= data.size()) return out;
    if (data[at] == '(') {
        ++at;
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
            if (at >= data.size() || data[at] == ')') break;
            out.items.push_back(parseSexp(data, at));
        }
        ++at;
    } else if (data[at] == '"') {
        out.kind = Sexp::Kind::String;
        QByteArray bytes;
        for (++at; at < data.size() && data[at] != '"'; ++at) {
            if (data[at] != '\\') {
                bytes += data[at];
                continue;
            }
            ++at;
            if (data[at] >= '0' && data[at] <= '7') {
                int value = 0;
                for (int digits = 0; digits < 3 && data[at] >= '0' && data[at] <= '7'; ++digits) {
                    value = value * 8 + (data[at++] - '0');
                }
                // The digit loop stops one past the last digit. Stepping back lets the enclosing
                // for's ++at land on the next character.
                --at;
                bytes += static_cast<char>(value);
            } else {
                static const QByteArray letters = "abtnvfr", values = "\a\b\t\n\v\f\r";
                const int index = letters.indexOf(data[at]);
                bytes += index >= 0 ? values[index] : data[at];
            }
        }
        ++at;
        // Titles that are not UTF-8 are Latin-1, as the program reads them.
        const QString utf8 = QString::fromUtf8(bytes);
        // Decoding as UTF-8 and encoding again reproduces the bytes only when they are valid
        // UTF-8. When it does not, the bytes are read as Latin-1.
        out.text = utf8.toUtf8() == bytes ? utf8 : QString::fromLatin1(bytes);
    } else {
        // Anything else, up to whitespace or a parenthesis, is an atom (a symbol or number) kept
        // as Latin-1 text.
        out.kind = Sexp::Kind::Atom;
        const int start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at])) &&
               data[at] != ')' && data[at] != '(') {
            ++at;
        }
        out.text = QString::fromLatin1(data.mid(start, at - start));
    }
    return out;
}

// The parser works on bytes, so the text is turned back into Latin-1. Characters outside Latin-1
// become '?', which means non-ASCII titles only come through intact as octal escapes.
std::vector<Sexp> parseAll(const QString& text) {
    const QByteArray data = text.toLatin1();
    std::vector<Sexp> all;
    int at = 0;
    while (true) {
        while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        if (at >= data.size()) break;
        all.push_back(parseSexp(data, at));
    }
    return all;
}

// Page numbers (1-based) of "#name" and "#number" targets, from djvused's listing.
struct PageIndex {
    int pages = 0;
    std::map<QString, int> byName;

    // Returns 0 for anything that is not a page in 1..pages. "#+n" and "#-n" count from `from`, so
    // from page 3, "#-1" gives 2. Otherwise a component name from the listing wins over a number,
    // and a bare "#5" is used only when 1 <= 5 <= pages.
    int resolve(const QString& href, int from) const {
        if (!href.startsWith('#')) return 0;
        const QString name = href.mid(1);
        if (name.startsWith('+') || name.startsWith('-')) {
            const int page = from + name.toInt();
            return page >= 1 && page <= pages ? page : 0;
        }
        if (const auto it = byName.find(name); it != byName.end()) return it->second;
        bool number = false;
        const int page = name.toInt(&number);
        return number && page >= 1 && page <= pages ? page : 0;
    }
};

PageIndex pageIndex(const QString& djvu) {
    PageIndex index;
    // `n` prints the page count, and a non-numeric answer gives 0 pages. Among the `ls` lines,
    // those of the form number, "P", size, name map each component name to its page number.
    index.pages = runTool("djvused", {djvu, "-e", "n"}).out.trimmed().toInt();
    static const QRegularExpression line(R"(^\s*(\d+)\s+P\s+\d+\s+(\S+))");
    for (const QString& entry : runTool("djvused", {djvu, "-e", "ls"}).out.split('\n')) {
        if (const auto m = line.match(entry); m.hasMatch())
            index.byName[m.captured(2)] = m.captured(1).toInt();
    }
    return index;
}

// "title -> page N" / "title -> uri" / "title -> nowhere", children indented.
void describeDjVuOutline(const std::vector<Sexp>& entries, const PageIndex& index,
                         const QString& indent, QStringList& out) {
    // Entries with fewer than two items are skipped. An empty href, or one starting with '?',
    // reads "nowhere". '#' targets resolve from page 0, so a relative one resolves only when its
    // offset alone is a valid page. Any other href is kept as a URI. Children start at item 2, two
    // spaces deeper.
    for (const Sexp& entry : entries) {
        if (entry.items.size() < 2) continue;
        const QString href = entry.items[1].text;
        QString target;
        if (href.isEmpty() || href.startsWith('?')) {
            target = "nowhere";
        } else if (href.startsWith('#')) {
            const int page = index.resolve(href, 0);
            target = page ? QString("page %1").arg(page) : "nowhere";
        } else {
            target = href;
        }
        out << indent + entry.items[0].text + " -> " + target;
        describeDjVuOutline({entry.items.begin() + 2, entry.items.end()}, index, indent + "  ",
                            out);
    }
}

// Matches the first element of a destination array against the page objects' ids, giving a 1-based
// page number or 0.
int pageOf(QPDFObjectHandle dest, const std::vector<QPDFPageObjectHelper>& pages) {
    if (!dest.isArray() || dest.getArrayNItems() < 1) return 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].getObjectHandle().getObjGen() == dest.getArrayItem(0).getObjGen())
            return int(i) + 1;
    }
    return 0;
}

// A /URI action on the item or link takes precedence. Otherwise the destination is mapped to a
// page, and if there is no page the result is "nowhere", the same word describeDjVuOutline uses.
QString pdfTarget(QPDFObjectHandle holder, QPDFObjectHandle dest,
                  const std::vector<QPDFPageObjectHelper>& pages) {
    auto action = holder.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI")) {
        return QString::fromStdString(action.getKey("/URI").getStringValue());
    }
    const int page = pageOf(dest, pages);
    return page ? QString("page %1").arg(page) : "nowhere";
}

}  // namespace

// Each document's DjVu words must come back from the PDF at a share of at least 0.99 as
// shareInOrder measures it.
TEST(FinishCorpus, TextComesBackInOrder) {
    QTemporaryDir dir;
    for (const char* name : {"DjVu3Spec_5-10", "carte", "ccitt_2", "czech_1-3", "deutsch"}) {
        SCOPED_TRACE(name);
        const QString source = kCorpus + "/" + name + ".djvu";
        const QString pdf = finished(source, dir.path(), QString(name) + ".pdf");
        const QStringList expected = djvuWords(source);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_GE(shareInOrder(expected, pdfWords(pdf)), 0.99);
    }
}

TEST(FinishCorpus, OutlinesAndLinksLeadWhereTheDjVuPoints) {
    QTemporaryDir dir;
    // The number paired with each name is the expected total of links over all of that document's
    // pages.
    const std::pair<const char*, int> documents[] = {
        {"links", 0}, {"navm_fgbz", 20}, {"DjVu3Spec_5-10", 0}};
    for (const auto& [name, linkCount] : documents) {
        SCOPED_TRACE(name);
        const QString source = kCorpus + "/" + name + ".djvu";
        const QString pdf = finished(source, dir.path(), QString(name) + ".pdf");
        const PageIndex index = pageIndex(source);

        QStringList expectedOutline;
        // The first item of print-outline's single expression is skipped, and the remaining items
        // are the top-level entries.
        const auto outline = parseAll(runTool("djvused", {source, "-e", "print-outline"}).out);
        if (!outline.empty()) {
            describeDjVuOutline({outline[0].items.begin() + 1, outline[0].items.end()}, index, "",
                                expectedOutline);
        }

        QPDF doc;
        doc.processFile(pdf.toLocal8Bit().constData());
        auto pages = QPDFPageDocumentHelper(doc).getAllPages();
        // The page counts must agree, so that page numbers on the two sides mean the same page.
        ASSERT_EQ(static_cast<int>(pages.size()), index.pages);
        QStringList outlineBack;
        // Renders the PDF outline in the same "title -> target" form with two-space indents, so
        // the two lists can be compared line for line.
        std::function<void(std::vector<QPDFOutlineObjectHelper>, QString)> walk =
            [&](std::vector<QPDFOutlineObjectHelper> items, QString indent) {
                for (auto& item : items) {
                    outlineBack << indent + QString::fromStdString(item.getTitle()) + " -> " +
                                       pdfTarget(item.getObjectHandle(), item.getDest(), pages);
                    walk(item.getKids(), indent + "  ");
                }
            };
        QPDFOutlineDocumentHelper helper(doc);
        walk(helper.getTopLevelOutlines(), "");
        EXPECT_FALSE(expectedOutline.isEmpty());
        EXPECT_EQ(outlineBack, expectedOutline);

        int linksSeen = 0;

        for (int page = 1; page <= index.pages; ++page) {
            SCOPED_TRACE(page);
            const QString select = QString("select %1; ").arg(page);
            const QString dump = runTool("djvused", {source, "-e", select + "dump"}).out;
            // The dpi, read from the dump's ", N dpi" text, converts DjVu pixels to PDF points. At
            // 300 dpi, k is 0.24, so x = 1000 becomes 240.0.
            const double dpi =
                QRegularExpression(R"(, (\d+) dpi)").match(dump).captured(1).toDouble();
            ASSERT_GT(dpi, 0);
            QStringList expectedLinks;
            for (const Sexp& anno :
                 parseAll(runTool("djvused", {source, "-e", select + "print-ant"}).out)) {
                // Only maparea entries with at least four items are used. Item 1 is the URL, or a
                // list whose second element is used as the URL, and item 3 is the shape, read as
                // x, y, w, h. Internal links that resolve to no page are left out of the
                // expectation.
                if (anno.items.size() < 4 || anno.items[0].text != "maparea") continue;
                const Sexp& url =
                    anno.items[1].kind == Sexp::Kind::List && anno.items[1].items.size() > 1
                        ? anno.items[1].items[1]
                        : anno.items[1];
                const Sexp& shape = anno.items[3];
                if (url.text.isEmpty() || shape.items.size() < 5) continue;
                const int target = index.resolve(url.text, page);
                if (url.text.startsWith('#') && target == 0) continue;
                const double x = shape.items[1].text.toDouble(), y = shape.items[2].text.toDouble();
                const double w = shape.items[3].text.toDouble(), h = shape.items[4].text.toDouble();
                const double k = 72.0 / dpi;
                // Corners are scaled and rounded to one decimal. At 300 dpi, x = 100 and w = 50
                // give 24.0 and 36.0. y is scaled without flipping, so the check assumes both
                // sides measure from the same page corner.
                expectedLinks << QString("%1 %2 %3 %4 -> %5")
                                     .arg(x * k, 0, 'f', 1)
                                     .arg(y * k, 0, 'f', 1)
                                     .arg((x + w) * k, 0, 'f', 1)
                                     .arg((y + h) * k, 0, 'f', 1)
                                     .arg(url.text.startsWith('#') ? QString("page %1").arg(target)
                                                                   : url.text);
            }
            QStringList links;
            // The two lists are compared in order, so the PDF's link annotations must come in the
            // DjVu's maparea order.
            for (auto& link : pages[static_cast<std::size_t>(page - 1)].getAnnotations("/Link")) {
                const auto r = link.getRect();
                links << QString("%1 %2 %3 %4 -> %5")
                             .arg(r.llx, 0, 'f', 1)
                             .arg(r.lly, 0, 'f', 1)
                             .arg(r.urx, 0, 'f', 1)
                             .arg(r.ury, 0, 'f', 1)
                             .arg(pdfTarget(link.getObjectHandle(),
                                            link.getObjectHandle().getKey("/Dest"), pages));
            }
            EXPECT_EQ(links, expectedLinks);
            linksSeen += static_cast<int>(links.size());
        }
        EXPECT_EQ(linksSeen, linkCount);
    }
}

TEST(FinishCorpus, TextLayerStaysSmall) {
    // The text layer's cost is the size difference against the same document finished
    // without its hidden text. It stays within twice the DjVu's own text chunks even for a
    // page of a few dozen words (carte), where the font and its maps weigh most.
    QTemporaryDir dir;
    const char* const cases[] = {"DjVu3Spec_5-10", "deutsch", "czech_1-3", "ccitt_2", "carte"};
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        const QString source = kCorpus + "/" + name + ".djvu";
        const QString withText = finished(source, dir.path(), QString(name) + ".pdf");
        const QString copy = dir.filePath(QString(name) + "-notext.djvu");
        ASSERT_TRUE(QFile::copy(source, copy));
        // The copy is made owner-writable so that djvused can save over it with -s.
        QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        ASSERT_EQ(runTool("djvused", {copy, "-e", "remove-txt", "-s"}).exitCode, 0);
        const QString withoutText = finished(copy, dir.path(), QString(name) + "-notext.pdf");
        // The layer is a byte difference. For example, 40000 minus 36000 gives 4000, which must be
        // positive and at most twice the bytes of the DjVu's text chunks.
        const double layer = QFileInfo(withText).size() - QFileInfo(withoutText).size();
        const double chunks = djvuTextChunkBytes(source);
        // Both figures are written into the test report, so the sizes stay visible even when the
        // test passes.
        RecordProperty(std::string(name) + "_layer", std::to_string(static_cast<long long>(layer)));
        RecordProperty(std::string(name) + "_djvu_text",
                       std::to_string(static_cast<long long>(chunks)));
        EXPECT_GT(layer, 0);
        EXPECT_LE(layer, 2 * chunks) << "layer " << layer << " bytes, text chunks " << chunks;
    }
}

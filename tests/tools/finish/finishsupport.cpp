/*
 * Runs VellumFinish, DjVuLibre's tools, pdftotext and tiff2pdf through runTool, and turns their
 * text output into words, word boxes and byte counts for tests. runTool waits a bounded time for
 * start and end. It leaves exitCode at -1 when the program does not start, runs too long or
 * crashes. The word readers parse pdftotext and djvused output with regular expressions, and
 * shareInOrder compares a DjVu word list with a PDF one by longest common subsequence.
 */
#include "finishsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace finishtest {

ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess process;
    process.start(program, args);
    ToolRun run;
    // A program that never starts leaves the default run: exit code -1 and no output.
    if (!process.waitForStarted(timeoutMs)) return run;
    if (!process.waitForFinished(timeoutMs)) {
        // On timeout the process is killed and waited for before QProcess goes out of scope; its
        // output is dropped.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash also counts as -1, though its output is still read.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

ToolRun runFinish(const QString& source, const QString& input, const QString& output) {
    return runTool(QStringLiteral(VC_BIN "/VellumFinish"), {source, input, "-o", output});
}

QString intermediatePdf(const QString& djvu, const QString& folder) {
    const QString base = folder + "/" + QFileInfo(djvu).completeBaseName();
    const QString tiff = base + ".tif";
    const QString pdf = base + ".in.pdf";
    // Each step must exit with 0, or an empty path comes back; the TIFF is removed only after
    // tiff2pdf succeeds.
    if (runTool("ddjvu", {"-format=tiff", "-mode=black", djvu, tiff}).exitCode != 0) return {};
    if (runTool(QStringLiteral(VC_TIFF2PDF), {"-o", pdf, tiff}).exitCode != 0) return {};
    QFile::remove(tiff);
    return pdf;
}

namespace {

QString xmlText(QString text) {
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&apos;", "'");
    // &amp; is undone last, so an escaped entity such as &amp;lt; ends as the text &lt; rather
    // than <.
    return text.replace("&amp;", "&");
}

// Undoes djvused's string escapes (octal bytes and the C letters), then reads UTF-8.
QString djvusedString(const QString& body) {
    QByteArray bytes;
    const QByteArray raw = body.toLatin1();
    for (int i = 0; i < raw.size(); ++i) {
        // A character other than a backslash, or a backslash at the very end, is kept as it is.
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            bytes += raw[i];
            continue;
        }
        const char next = raw[++i];
        // Up to three octal digits make one byte, so \303\251 gives 0xC3 0xA9, which UTF-8 then
        // reads as é.
        if (next >= '0' && next <= '7') {
            int value = 0, digits = 0;
            while (digits < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7') {
                value = value * 8 + (raw[i++] - '0');
                ++digits;
            }
            // The loop stops one past the last digit; stepping back lets the for loop's ++i land
            // on the next character.
            --i;
            bytes += static_cast<char>(value);
        } else {
            static const QByteArray letters = "abtnvfr", values = "\a\b\t\n\v\f\r";
            const int at = letters.indexOf(next);
            // Any other escaped character, such as a quote or a backslash, stands for itself.
            bytes += at >= 0 ? values[at] : next;
        }
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

// A word's page is the count of <page tags seen before it, so the first page is 1; each word
// element must sit on a single line.
std::vector<BoxedWord> pdfBoxedWords(const QString& pdf) {
    const ToolRun run = runTool("pdftotext", {"-bbox", pdf, "-"});
    std::vector<BoxedWord> words;
    static const QRegularExpression pageTag(R"(<page )");
    static const QRegularExpression wordTag(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    int page = 0;
    for (const QString& line : run.out.split('\n')) {
        if (pageTag.match(line).hasMatch()) ++page;
        if (const auto m = wordTag.match(line); m.hasMatch()) {
            words.push_back({xmlText(m.captured(5)), page, m.captured(1).toDouble(),
                             m.captured(2).toDouble(), m.captured(3).toDouble(),
                             m.captured(4).toDouble()});
        }
    }
    return words;
}

// Asks djvused for the page count, then for each page its size, its dump (for the dpi) and its
// hidden text. y is flipped with the stored height before scaling by 72/dpi. At 300 dpi and height
// 3300, a word from y 100 to 200 gets yMin (3300 - 200) x 0.24 = 744 and yMax 768. A missing dpi
// reads as 0, and max keeps the divisor at least 1.
std::vector<BoxedWord> djvuBoxedWords(const QString& djvu) {
    const int pages = runTool("djvused", {djvu, "-e", "n"}).out.trimmed().toInt();
    std::vector<BoxedWord> words;
    static const QRegularExpression sizeLine(R"(width=(\d+) height=(\d+))");
    static const QRegularExpression dpiText(R"(, (\d+) dpi)");
    // The quoted text may hold backslash escapes, escaped quotes included; djvusedString undoes
    // them.
    static const QRegularExpression wordZone(
        R"re(\(word (\d+) (\d+) (\d+) (\d+) "((?:[^"\\]|\\.)*)"\))re");
    for (int page = 1; page <= pages; ++page) {
        const QString select = QString("select %1; ").arg(page);
        const QString size = runTool("djvused", {djvu, "-e", select + "size"}).out;
        const QString dump = runTool("djvused", {djvu, "-e", select + "dump"}).out;
        const QString text = runTool("djvused", {djvu, "-e", select + "print-txt"}).out;
        const int height = sizeLine.match(size).captured(2).toInt();
        const double scale = 72.0 / std::max(1, dpiText.match(dump).captured(1).toInt());
        for (auto it = wordZone.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            words.push_back({djvusedString(m.captured(5)), page, m.captured(1).toInt() * scale,
                             (height - m.captured(4).toInt()) * scale,
                             m.captured(3).toInt() * scale,
                             (height - m.captured(2).toInt()) * scale});
        }
    }
    return words;
}

QStringList djvuWords(const QString& djvu) {
    static const QRegularExpression space(R"(\s+)");
    return runTool("djvutxt", {djvu}).out.split(space, Qt::SkipEmptyParts);
}

QStringList pdfWords(const QString& pdf) {
    static const QRegularExpression space(R"(\s+)");
    return runTool("pdftotext", {"-raw", pdf, "-"}).out.split(space, Qt::SkipEmptyParts);
}

double shareInOrder(const QStringList& expected, const QStringList& actual) {
    // An empty expected list counts as wholly found.
    if (expected.isEmpty()) return 1.0;
    // One row of the LCS table; diagonal holds the previous row's value at j - 1 before it is
    // overwritten. Expected a b c against actual a c gives 2, a share of 2/3.
    std::vector<int> row(static_cast<std::size_t>(actual.size()) + 1, 0);
    for (const QString& word : expected) {
        int diagonal = 0;
        for (int j = 1; j <= actual.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] =
                word == actual[j - 1] ? diagonal + 1
                                      : std::max(above, row[static_cast<std::size_t>(j - 1)]);
            diagonal = above;
        }
    }
    return static_cast<double>(row.back()) / expected.size();
}

long long djvuTextChunkBytes(const QString& djvu) {
    // djvudump prints each chunk's size in brackets after its name. The sizes of all TXTa and TXTz
    // chunks are summed, giving 0 when there are none.
    static const QRegularExpression chunk(R"(TXT[az] \[(\d+)\])");
    long long total = 0;
    for (auto it = chunk.globalMatch(runTool("djvudump", {djvu}).out); it.hasNext();) {
        total += it.next().captured(1).toLongLong();
    }
    return total;
}

}  // namespace finishtest

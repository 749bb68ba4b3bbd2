#pragma once

// Running VellumFinish and the tools around it in tests, and reading back what came out.

#include <QString>
#include <QStringList>

#include <vector>

namespace finishtest {

struct ToolRun {
    int exitCode = -1;  // -1 when the program did not start or did not end in time
    QString out;
    QString err;
};

ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs = 60000);

// build/bin/VellumFinish <source> <input> -o <output>
ToolRun runFinish(const QString& source, const QString& input, const QString& output);

// The PDF the two tools before VellumFinish would make of `djvu`: its pages rendered (as
// displayed, bitonal to keep tests quick) into a TIFF by DjVuLibre's ddjvu, then tiff2pdf.
// Written into `folder`; returns its path, or an empty string on failure.
QString intermediatePdf(const QString& djvu, const QString& folder);

// A word with its box in PDF points, origin at the top left (as pdftotext -bbox gives).
struct BoxedWord {
    QString text;
    int page = 0;  // 1-based
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// pdftotext -bbox, every page.
std::vector<BoxedWord> pdfBoxedWords(const QString& pdf);

// Words as DjVuLibre stores them: every (word x0 y0 x1 y1 "text") zone of every page,
// converted to points (72/dpi) with the origin at the top left of the page as stored.
std::vector<BoxedWord> djvuBoxedWords(const QString& djvu);

// The whitespace-separated words of djvutxt, and of pdftotext -raw (content order).
QStringList djvuWords(const QString& djvu);
QStringList pdfWords(const QString& pdf);

// The share of `expected` found in `actual` in the same order (longest common
// subsequence over the length of `expected`).
double shareInOrder(const QStringList& expected, const QStringList& actual);

// Sizes in bytes of the DjVu's hidden text chunks (TXTa, TXTz), as djvudump lists them.
long long djvuTextChunkBytes(const QString& djvu);

}  // namespace finishtest

#pragma once

#include "losses.h"
#include "pageframe.h"
#include "sourcemodel.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <utility>
#include <vector>

// The outline, links and document information of the finished PDF.
namespace vellumfinish {

// Where DjVu hrefs can lead: the DjVu's page names and the PDF's page objects (the PDF may
// hold fewer pages than the DjVu; pages it lacks lead nowhere).
struct PageDirectory {
    const std::vector<PageName>& names;
    const std::vector<QPDFObjectHandle>& pages;
};

// Replaces the PDF's outline with the DjVu's, nested alike. Entries whose target cannot be
// found stay, without a destination. Top-level entries are open, deeper ones closed.
void writeOutline(QPDF& pdf, const std::vector<OutlineEntry>& entries,
                  const PageDirectory& directory);

// Adds the page's hyperlink areas as link annotations over their bounding boxes. Areas whose
// target cannot be found are left out (they led nowhere in the DjVu either).
void writeLinks(QPDF& pdf, QPDFObjectHandle page, int pageIndex, const std::vector<LinkArea>& links,
                const PageFrame& frame, const PageDirectory& directory);

// Puts the DjVu's metadata into the document information dictionary: the standard keys
// (matched in any letter case, dates turned into PDF dates) and any other key as given.
// Dates that cannot be read are reported to `losses`.
void writeDocumentInfo(QPDF& pdf, const std::vector<std::pair<std::string, std::string>>& fields,
                       Losses& losses);

// Turns a URL into the 7-bit form PDF URI actions hold: bytes outside printable ASCII are
// percent-encoded.
std::string asciiUri(const std::string& url);

}  // namespace vellumfinish

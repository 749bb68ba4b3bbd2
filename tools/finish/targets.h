#pragma once

#include "sourcemodel.h"

#include <string>
#include <string_view>
#include <vector>

namespace vellumfinish {

// Where a DjVu link or outline entry leads once in the PDF.
struct Target {
    enum class Kind { None, Page, Uri };
    Kind kind = Kind::None;
    int page = -1;    // 0-based, for Kind::Page
    std::string uri;  // for Kind::Uri

    bool operator==(const Target&) const = default;
};

// Resolves a DjVu href against the document's pages (`pages` holds one entry per page).
// "#name" is a page's component id or file name, then a page number ("#12", 1-based),
// then a page title; "#+n" / "#-n" count from `fromPage` (0-based; -1 where no page is
// current, as in the outline). Names are also tried percent-decoded. Anything else that
// starts with "#" or "?" (viewer arguments) leads nowhere; other text is a URI. Pages
// outside the document lead nowhere.
Target resolveTarget(std::string_view href, const std::vector<PageName>& pages, int fromPage);

}  // namespace vellumfinish

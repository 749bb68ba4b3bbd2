/*
 * Gathers what could not be carried over as 0-based page sets, an outline flag, metadata keys in
 * first-seen order and free-text problems, then turns them into the user's single line. When
 * everything() has been called, its reason replaces all other parts of the message.
 */
#include "losses.h"

#include "tools/common/toolcontract.h"

#include <algorithm>

namespace vellumfinish {

// Shifts each index to 1-based before formatting, so {2, 3, 4, 8} becomes the numbers {3, 4, 5,
// 9}.
std::string pageList(const std::set<int>& pages) {
    std::set<int> numbers;
    for (const int page : pages) numbers.insert(page + 1);
    return toolcontract::pageRanges(numbers);
}

void Losses::textOfPage(int page) {
    m_text.insert(page);
}
void Losses::linksOfPage(int page) {
    m_links.insert(page);
}
void Losses::outline() {
    m_outline = true;
}

// A key reported twice is listed once, keeping the order keys first arrived in.
void Losses::metadataField(const std::string& key) {
    if (std::find(m_metadata.begin(), m_metadata.end(), key) == m_metadata.end())
        m_metadata.push_back(key);
}

void Losses::problem(const std::string& reason) {
    m_problems.push_back(reason);
}

// Marks indexes 0 to pages - 1 as lost; zero or negative pages marks none.
void Losses::everything(const std::string& reason, int pages) {
    m_everything = reason;
    for (int page = 0; page < pages; ++page) {
        m_text.insert(page);
        m_links.insert(page);
    }
}

// A page that lost both text and links appears once.
std::set<int> Losses::lostPages() const {
    std::set<int> pages;
    for (const int page : m_text) pages.insert(page + 1);
    for (const int page : m_links) pages.insert(page + 1);
    return pages;
}

bool Losses::empty() const {
    return m_text.empty() && m_links.empty() && !m_outline && m_metadata.empty() &&
           m_problems.empty() && m_everything.empty();
}

std::string Losses::message() const {
    // Every page lost its text and links then; the lost-pages line names them.
    if (!m_everything.empty())
        return m_everything + "; text layer, outline, links and metadata lost";
    // Parts are joined with "; " in this order: text, links, outline, metadata, then the problems.
    std::vector<std::string> parts;
    auto pages = [](const std::set<int>& set) {
        return std::string(set.size() == 1 ? "page " : "pages ") + pageList(set);
    };
    if (!m_text.empty()) parts.push_back("text layer of " + pages(m_text) + " lost");
    if (!m_links.empty()) parts.push_back("links of " + pages(m_links) + " lost");
    if (m_outline) parts.push_back("outline lost");
    if (!m_metadata.empty()) {
        std::string fields;
        for (const auto& key : m_metadata) fields += (fields.empty() ? "" : ", ") + key;
        parts.push_back("metadata (" + fields + ") lost");
    }
    parts.insert(parts.end(), m_problems.begin(), m_problems.end());
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

}  // namespace vellumfinish

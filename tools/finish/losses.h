#pragma once

#include <set>
#include <string>
#include <vector>

namespace vellumfinish {

// What could not be carried over into the PDF, gathered while finishing and told to the
// user in one line.
class Losses final {
public:
    void textOfPage(int page);  // pages 0-based
    void linksOfPage(int page);
    void outline();
    void metadataField(const std::string& key);
    // Why something was lost or cut short, told after what was lost ("include loop on
    // page 2").
    void problem(const std::string& reason);
    // Everything the DjVu would have given to the PDF's `pages` pages, when it cannot be
    // read at all.
    void everything(const std::string& reason, int pages);

    bool empty() const;
    // The pages (1-based) whose text or links were lost, for the lost-pages line.
    std::set<int> lostPages() const;
    // "text layer of pages 3-5, 9 lost; outline lost" (pages 1-based).
    std::string message() const;

private:
    std::set<int> m_text;
    std::set<int> m_links;
    bool m_outline = false;
    std::vector<std::string> m_metadata;
    std::vector<std::string> m_problems;
    std::string m_everything;
};

// "3-5, 9" (1-based) from 0-based page indexes.
std::string pageList(const std::set<int>& pages);

}  // namespace vellumfinish

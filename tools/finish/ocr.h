#pragma once

#include "layeredpage.h"
#include "sourcemodel.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Text recognition with Tesseract, for the pages of a DjVu that have no hidden text. The
// words it finds go into the same invisible text layer as a DjVu's own text; the page images
// are not touched.
namespace vellumfinish {

// A word found on a page, its box in the page's pixels as shown, rows counted from the top.
struct OcrWord {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string text;  // UTF-8
};

// Reads the pages `pages` (indices), each drawn by `draw` (with its resolution) on the
// calling thread, in order,
// while `workers` threads recognise the pages drawn before (at most one page waits for each
// worker). `alive` is called from any thread as the work advances; `started(n)` when the n-th
// page (counting from 1) is handed to a worker. The result has one entry for each of
// `pages`: the words, or nothing when the page could not be drawn or Tesseract failed on it.
std::vector<std::optional<std::vector<OcrWord>>> recognisePages(
    const std::string& languages, const std::vector<int>& pages, int workers,
    const std::function<std::optional<PageToRead>(int page)>& draw,
    const std::function<void()>& alive, const std::function<void(int done)>& started);

}  // namespace vellumfinish

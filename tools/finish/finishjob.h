#pragma once

#include "losses.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace vellumfinish {

// No output could be written; what() is the one-line reason.
class FinishFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FinishRequest {
    std::string source;  // the DjVu
    std::string input;   // the PDF tiff2pdf made from it
    std::string output;  // the finished PDF
    // Tesseract's languages ("eng+deu") for reading the pages that have no hidden text;
    // empty: such pages stay without text.
    std::string ocrLanguages;
    // Told when text recognition starts on page `page` (1-based) of `pages`.
    std::function<void(int page, int pages)> recognising;
};

// Writes `output`: the pages of `input` with the DjVu's hidden text, outline, links and
// metadata added. The page images are copied as they are. Returns what could not be carried
// over (empty when everything was). Throws FinishFailure when no output could be written;
// the output path is then left as it was. `progress` is called as work advances, and once
// with the page count (`pages` >= 0) before the pages are worked on.
Losses finish(const FinishRequest& request, const std::function<void(int pages)>& progress);

}  // namespace vellumfinish

#pragma once

#include "sourcemodel.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace vellumfinish {

// The DjVu cannot be opened at all; what() is DjVuLibre's reason.
class SourceError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads everything VellumFinish carries over from the DjVu at `path`: per page its size,
// resolution and rotation, hidden text (words, or the finest level there is), hyperlink
// areas; the page names, the outline and the metadata. Parts DjVuLibre fails to give come
// back as nullopt. `progress` is called after each page. Throws SourceError when the
// document cannot be opened.
SourceDocument readDjVu(const std::string& path, const std::function<void()>& progress);

}  // namespace vellumfinish

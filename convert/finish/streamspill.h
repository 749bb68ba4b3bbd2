#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace vellumfinish {

// Stream data made by the finishing tool (re-coded images, page content with its hidden
// text) wait in an unnamed temporary file until the PDF is written, so that a book of a
// thousand pages needs little more memory than a short document. Where no temporary file
// can be made they are held in memory instead.
class StreamSpill final {
public:
    StreamSpill();
    ~StreamSpill();
    StreamSpill(const StreamSpill&) = delete;
    StreamSpill& operator=(const StreamSpill&) = delete;

    // Makes `data` the data of `stream`, coded with `filter` (a null object for none).
    static void attach(const std::shared_ptr<StreamSpill>& spill, QPDFObjectHandle& stream,
                       std::string data, const QPDFObjectHandle& filter);

private:
    void copy(long start, std::size_t size, Pipeline* out);

    std::FILE* m_file;
};

}  // namespace vellumfinish

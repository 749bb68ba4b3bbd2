#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace vellumfinish {

// Stream data made by the finishing tool (re-coded images, page content with its hidden
// text) wait in an unnamed temporary file until the PDF is written, so that a book of a
// thousand pages needs little more memory than a short document. Where no temporary file
// can be made, or it cannot take more (a full disk), they are held in memory instead. The
// file has no name: it goes with the process, however that ends.
class StreamSpill final {
public:
    StreamSpill();
    ~StreamSpill();
    StreamSpill(const StreamSpill&) = delete;
    StreamSpill& operator=(const StreamSpill&) = delete;

    // Where one piece of data waits: in the file, or in `held` when it could not be written.
    struct Extent {
        long start = -1;
        std::size_t size = 0;
        std::string held;
    };

    // Puts `data` aside. Safe to call from several threads at once.
    Extent put(std::string data);

    // Makes the data put aside at `extent` the data of `stream`, coded with `filter` (a null
    // object for none).
    static void attach(const std::shared_ptr<StreamSpill>& spill, QPDFObjectHandle& stream,
                       Extent extent, const QPDFObjectHandle& filter);
    static void attach(const std::shared_ptr<StreamSpill>& spill, QPDFObjectHandle& stream,
                       std::string data, const QPDFObjectHandle& filter) {
        attach(spill, stream, spill->put(std::move(data)), filter);
    }

    // False once data put aside could not be read back; the streams given it are then
    // incomplete, and failure() says why.
    bool intact() const;
    std::string failure() const;

private:
    void copy(long start, std::size_t size, Pipeline* out);

    mutable std::mutex m_lock;
    std::FILE* m_file;
    long m_end = 0;       // where the next data go
    bool m_full = false;  // the file took no more
    std::string m_failure;
};

}  // namespace vellumfinish

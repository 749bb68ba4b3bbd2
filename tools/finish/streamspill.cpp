#include "streamspill.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace vellumfinish {

StreamSpill::StreamSpill() : m_file(std::tmpfile()) {}

StreamSpill::~StreamSpill() {
    if (m_file) std::fclose(m_file);
}

StreamSpill::Extent StreamSpill::put(std::string data) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file && !m_full) {
        // Written straight to the file, unbuffered, so that a write the disk has no room for
        // shows here and not when the data is read back.
        const int fd = fileno(m_file);
        const long start = m_end;
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t written = pwrite(fd, data.data() + done, data.size() - done,
                                           static_cast<off_t>(start) + static_cast<off_t>(done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        if (done == data.size()) {
            m_end += static_cast<long>(done);
            return {start, data.size(), {}};
        }
        // The disk is full: what is put aside from now on stays in memory.
        m_full = true;
    }
    return {-1, data.size(), std::move(data)};
}

void StreamSpill::attach(const std::shared_ptr<StreamSpill>& spill, QPDFObjectHandle& stream,
                         Extent extent, const QPDFObjectHandle& filter) {
    if (extent.start < 0) {
        stream.replaceStreamData(extent.held, filter, QPDFObjectHandle::newNull());
        return;
    }
    stream.replaceStreamData([spill, start = extent.start,
                              size = extent.size](Pipeline* out) { spill->copy(start, size, out); },
                             filter, QPDFObjectHandle::newNull());
}

bool StreamSpill::intact() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failure.empty();
}

std::string StreamSpill::failure() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failure;
}

void StreamSpill::copy(long start, std::size_t size, Pipeline* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    const int fd = fileno(m_file);
    unsigned char buffer[65536];
    off_t at = static_cast<off_t>(start);
    while (size > 0) {
        const ssize_t got = pread(fd, buffer, std::min(size, sizeof buffer), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // qpdf may write the stream on without its data; intact() tells the writer.
            m_failure = "cannot read back stream data from the temporary file";
            throw std::runtime_error(m_failure);
        }
        out->write(buffer, static_cast<std::size_t>(got));
        size -= static_cast<std::size_t>(got);
        at += got;
    }
    out->finish();
}

}  // namespace vellumfinish

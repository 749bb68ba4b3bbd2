#include "streamspill.h"

#include <algorithm>
#include <stdexcept>

namespace vellumfinish {

StreamSpill::StreamSpill() : m_file(std::tmpfile()) {}

StreamSpill::~StreamSpill() {
    if (m_file) std::fclose(m_file);
}

StreamSpill::Extent StreamSpill::put(std::string data) {
    std::lock_guard<std::mutex> hold(m_lock);
    const long start = m_file ? std::ftell(m_file) : -1L;
    if (start >= 0 && std::fwrite(data.data(), 1, data.size(), m_file) == data.size())
        return {start, data.size(), {}};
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

void StreamSpill::copy(long start, std::size_t size, Pipeline* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::fflush(m_file);
    const long end = std::ftell(m_file);
    if (std::fseek(m_file, start, SEEK_SET) != 0)
        throw std::runtime_error("cannot read back stream data from the temporary file");
    unsigned char buffer[65536];
    while (size > 0) {
        const std::size_t got = std::fread(buffer, 1, std::min(size, sizeof buffer), m_file);
        if (got == 0)
            throw std::runtime_error("cannot read back stream data from the temporary file");
        out->write(buffer, got);
        size -= got;
    }
    out->finish();
    std::fseek(m_file, end, SEEK_SET);
}

}  // namespace vellumfinish

/*
 * Moves stream data out of memory into one unnamed temporary file that many streams share. attach
 * appends each stream's bytes and gives QPDF a provider that reads them back when the PDF is
 * written. Each provider holds a shared_ptr, so the file stays open until every stream has been
 * written.
 */
#include "streamspill.h"

#include <algorithm>
#include <stdexcept>

namespace vellumfinish {

StreamSpill::StreamSpill() : m_file(std::tmpfile()) {}

StreamSpill::~StreamSpill() {
    if (m_file) std::fclose(m_file);
}

void StreamSpill::attach(const std::shared_ptr<StreamSpill>& spill, QPDFObjectHandle& stream,
                         std::string data, const QPDFObjectHandle& filter) {
    const long start = spill && spill->m_file ? std::ftell(spill->m_file) : -1L;
    // With no spill, no file, an ftell failure or a short write, the data is handed to the stream
    // in memory instead.
    if (start < 0 || std::fwrite(data.data(), 1, data.size(), spill->m_file) != data.size()) {
        stream.replaceStreamData(data, filter, QPDFObjectHandle::newNull());
        return;
    }
    const std::size_t size = data.size();
    stream.replaceStreamData([spill, start, size](Pipeline* out) { spill->copy(start, size, out); },
                             filter, QPDFObjectHandle::newNull());
}

void StreamSpill::copy(long start, std::size_t size, Pipeline* out) {
    // The flush moves buffered writes into the file before reading. The end position is restored
    // afterwards, so the next attach still appends.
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

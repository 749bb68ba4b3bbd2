#include "includegraph.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace djvuconvert {
namespace {

// Opened without blocking, and only when it is a regular file: a named pipe nobody
// writes to would hold the check up for ever.
class ReadOnlyFile final {
public:
    explicit ReadOnlyFile(const std::string& path)
        : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
          m_error(m_fd < 0 ? errno : 0) {
        struct stat status {};
        if (m_fd >= 0 && (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))) {
            close(m_fd);
            m_fd = -1;
            m_special = true;
        }
    }
    ~ReadOnlyFile() {
        if (m_fd >= 0) close(m_fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool read(std::uint64_t offset, void* buffer, std::size_t size) const {
        return m_fd >= 0 &&
               pread(m_fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    }

    // Why the file could not be opened; 0 when it was.
    int error() const { return m_error; }
    // Whether it is there but not a regular file (a pipe, a device, a folder).
    bool special() const { return m_special; }

private:
    int m_fd;
    int m_error;
    bool m_special = false;
};

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Finds the FORM header at `offset` (skipping an "AT&T" prefix at the start of a file):
// sets `body` to the first chunk and `end` past the form, and returns the form's type.
std::string readFormHeader(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t& body,
                           std::uint64_t& end) {
    unsigned char head[12];
    if (!file.read(offset, head, 4)) return {};
    if (offset == 0 && std::memcmp(head, "AT&T", 4) == 0) offset = 4;
    if (!file.read(offset, head, sizeof head) || std::memcmp(head, "FORM", 4) != 0) return {};
    body = offset + 12;
    end = offset + 8 + bigEndian32(head + 4);
    return std::string(reinterpret_cast<const char*>(head + 8), 4);
}

}  // namespace

std::vector<std::string> includedIds(const std::string& path, unsigned long long offset) {
    return includesOf(path, offset).ids;
}

std::string formTypeOf(const std::string& path) {
    const ReadOnlyFile file(path);
    std::uint64_t body = 0, end = 0;
    return readFormHeader(file, 0, body, end);
}

bool singlePageReachesCycle(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::map<std::string, std::vector<std::string>> edges;
    std::vector<std::string> pending{path};
    while (!pending.empty() && edges.size() < 1000) {
        const std::string node = pending.back();
        pending.pop_back();
        if (edges.count(node)) continue;
        auto& next = edges[node];
        const Includes includes = includesOf(node, 0);
        // A file that cannot be read may still be read by the decoder some other way.
        if (includes.unknown) next.push_back(node);
        for (const std::string& id : includes.ids) {
            next.push_back(folder + "/" + id);
            pending.push_back(next.back());
        }
    }
    return !nodesReachingCycles(edges, {path}).empty();
}

Includes includesOf(const std::string& path, unsigned long long offset) {
    const ReadOnlyFile file(path);
    Includes result;
    result.special = file.special();
    result.unknown = result.special || (file.error() != 0 && file.error() != ENOENT);
    std::uint64_t position = 0, end = 0;
    const std::string type = readFormHeader(file, offset, position, end);
    std::vector<std::string>& ids = result.ids;
    // DjVuLibre follows the INCL chunks of a component whatever its form says it is
    // ("DJVI" with a flipped bit included); only a bundle holds no includes of its own.
    if (type.empty() || type == "DJVM") return result;
    unsigned char head[8];
    while (position + 8 <= end && file.read(position, head, sizeof head)) {
        const std::uint32_t size = bigEndian32(head + 4);
        if (std::memcmp(head, "INCL", 4) == 0 && size > 0 && size <= 4096) {
            std::string id(size, '\0');
            if (!file.read(position + 8, id.data(), size)) break;
            while (!id.empty() && (id.back() == '\0' || id.back() == '\n' || id.back() == ' '))
                id.pop_back();
            if (!id.empty()) ids.push_back(id);
        }
        position += 8 + size + (size & 1);
    }
    // The last chunk may go without its padding byte.
    result.damaged = position + 8 <= end || position > end + 1;
    return result;
}

std::vector<std::string> chunksOf(const std::string& path, unsigned long long offset,
                                  const char* id, std::size_t limit, std::size_t count) {
    const ReadOnlyFile file(path);
    std::vector<std::string> chunks;
    std::uint64_t position = 0, end = 0;
    const std::string type = readFormHeader(file, offset, position, end);
    if (type != "DJVU" && type != "DJVI") return chunks;
    unsigned char head[8];
    while (position + 8 <= end && chunks.size() < count && file.read(position, head, sizeof head)) {
        const std::uint32_t size = bigEndian32(head + 4);
        if (std::memcmp(head, id, 4) == 0) {
            std::string data(std::min<std::size_t>(size, limit), '\0');
            if (!file.read(position + 8, data.data(), data.size())) break;
            chunks.push_back(std::move(data));
        }
        position += 8 + size + (size & 1);
    }
    return chunks;
}

std::vector<unsigned long long> bundledOffsets(const std::string& path) {
    const ReadOnlyFile file(path);
    std::uint64_t position = 0, end = 0;
    std::vector<unsigned long long> offsets;
    if (readFormHeader(file, 0, position, end) != "DJVM") return offsets;
    unsigned char head[11];
    if (!file.read(position, head, sizeof head) || std::memcmp(head, "DIRM", 4) != 0)
        return offsets;
    const bool bundled = (head[8] & 0x80) != 0;
    const unsigned count = (unsigned{head[9]} << 8) | head[10];
    if (!bundled) return offsets;
    std::vector<unsigned char> table(4 * static_cast<std::size_t>(count));
    if (!file.read(position + 11, table.data(), table.size())) return offsets;
    for (unsigned i = 0; i < count; ++i) offsets.push_back(bigEndian32(table.data() + 4 * i));
    return offsets;
}

std::set<std::string> nodesReachingCycles(
    const std::map<std::string, std::vector<std::string>>& edges,
    const std::vector<std::string>& starts, int maxDepth) {
    enum class State { Unseen, OnPath, Clean, Bad };
    std::map<std::string, State> state;
    // Returns true when `node` reaches a cycle or a chain that is too deep.
    std::function<bool(const std::string&, int)> visit = [&](const std::string& node, int depth) {
        State& s = state[node];
        if (s == State::OnPath || s == State::Bad) return true;
        if (s == State::Clean) return false;
        if (depth > maxDepth) return true;
        s = State::OnPath;
        bool bad = false;
        if (const auto found = edges.find(node); found != edges.end())
            for (const std::string& next : found->second)
                if (visit(next, depth + 1)) bad = true;
        state[node] = bad ? State::Bad : State::Clean;
        return bad;
    };
    std::set<std::string> result;
    for (const std::string& start : starts)
        if (visit(start, 0)) result.insert(start);
    return result;
}

}  // namespace djvuconvert

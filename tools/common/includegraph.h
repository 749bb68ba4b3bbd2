#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace djvuconvert {

// The INCL chunks of the DjVu form (FORM:DJVU or FORM:DJVI) that starts at `offset` in
// file `path` (offset 0: a file of its own, "AT&T" prefix allowed): the ids it includes.
// An unreadable or malformed form includes nothing.
std::vector<std::string> includedIds(const std::string& path, unsigned long long offset);

// What includedIds() finds, and whether the form could not be read for a reason other
// than its file being absent (a name too long to open, no permission, not a regular
// file): what such a form includes is unknown, and it must be taken as unsafe.
struct Includes {
    std::vector<std::string> ids;
    bool unknown = false;
    // The file is there but is not a regular file (a named pipe, a device, a folder): it
    // is never opened for reading, as DjVuLibre would wait on it for ever.
    bool special = false;
    // The form's chunks do not end where the form does (a chunk runs past it): DjVuLibre
    // fails on such a component, and a page including it waits for it without end.
    bool damaged = false;
};
Includes includesOf(const std::string& path, unsigned long long offset);

// The first `limit` bytes of each chunk named `id` ("TXTa", ...) in the DjVu form at
// `offset` in file `path`, in file order, at most `count` of them; none when the form
// cannot be read.
std::vector<std::string> chunksOf(const std::string& path, unsigned long long offset,
                                  const char* id, std::size_t limit, std::size_t count = 16);

// The type of the form a file starts with ("DJVU", "DJVM", ...), "AT&T" prefix allowed;
// empty when it does not start with one.
std::string formTypeOf(const std::string& path);

// Whether a single-page document reaches an include cycle (or a chain too deep) through
// the included files beside it, which are found by name. Reads the files itself, so it
// can run before DjVuLibre ever sees the document.
bool singlePageReachesCycle(const std::string& path);

// The component offsets listed in the directory of a bundled document, in directory
// order; empty when the file is not a bundled document.
std::vector<unsigned long long> bundledOffsets(const std::string& path);

// Which of `starts` reach an include cycle in `edges` (node -> included nodes), or an
// include chain deeper than `maxDepth`. DjVuLibre follows includes recursively and
// would overflow its stack on either, so such pages are not handed to it.
std::set<std::string> nodesReachingCycles(
    const std::map<std::string, std::vector<std::string>>& edges,
    const std::vector<std::string>& starts, int maxDepth = 64);

}  // namespace djvuconvert

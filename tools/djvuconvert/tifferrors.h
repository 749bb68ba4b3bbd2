#pragma once

#include <string>

namespace djvuconvert {

// Routes libtiff's errors into a per-thread "last error" instead of standard error, and
// drops its warnings, so the program keeps its one-line messages.
void installTiffMessageHandlers();

// The last libtiff error seen on this thread, or "unknown libtiff error".
std::string lastTiffError();

}  // namespace djvuconvert

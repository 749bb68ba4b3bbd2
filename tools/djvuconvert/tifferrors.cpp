/*
 * Keeps only the newest libtiff error text per thread, each error overwriting the last, so
 * lastTiffError() can report it.
 */
#include "tifferrors.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace djvuconvert {
namespace {

thread_local std::string t_lastError;

void onTiffError(const char* module, const char* format, va_list args) {
    char text[512];
    // Text past 511 characters is cut off; vsnprintf still ends it with a null.
    std::vsnprintf(text, sizeof text, format, args);
    t_lastError = module ? std::string(module) + ": " + text : std::string(text);
}

void onTiffWarning(const char*, const char*, va_list) {}

}  // namespace

void installTiffMessageHandlers() {
    TIFFSetErrorHandler(onTiffError);
    TIFFSetWarningHandler(onTiffWarning);
}

std::string lastTiffError() {
    // The fallback covers failures on a thread where libtiff reported no error.
    return t_lastError.empty() ? std::string("unknown libtiff error") : t_lastError;
}

}  // namespace djvuconvert

/*
 * Decides once per process, from the ZX_VERBOSE environment variable, whether libtiff's errors and
 * warnings are printed on standard error or dropped.
 */
#include "platform/library_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zx {
namespace {

// The libtiff module name, when given, prefixes the message.
void PrintLibraryMessage(const char* module, const char* format, va_list args) {
    if (module != nullptr) std::fprintf(stderr, "%s: ", module);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void SilentTiffMessage(const char*, const char*, va_list) {}

}  // namespace

bool VerboseLibraryMessages() {
    static const bool verbose = [] {
        const char* value = std::getenv("ZX_VERBOSE");
        // Any non-empty value counts as set, "0" included.
        return value != nullptr && *value != '\0';
    }();
    return verbose;
}

void QuietLibraryMessages() {
    static std::once_flag once;
    // call_once installs the handlers a single time even when decodes start on several threads.
    std::call_once(once, [] {
        if (VerboseLibraryMessages()) {
            TIFFSetErrorHandler(PrintLibraryMessage);
            TIFFSetWarningHandler(PrintLibraryMessage);
        } else {
            TIFFSetErrorHandler(SilentTiffMessage);
            TIFFSetWarningHandler(SilentTiffMessage);
        }
    });
}

}  // namespace zx

#pragma once
// The imaging libraries' own messages. A failure reaches the user as our one line with its
// reason; what the libraries would print besides goes to standard error only when the
// environment has ZX_VERBOSE=1.

namespace zx {

// ZX_VERBOSE set (to 1, say) in the environment, as the command line reads it; read once.
bool VerboseLibraryMessages();

// Installs silent handlers in the libraries that would otherwise print on standard error by
// themselves (libtiff, as Qt's TIFF reader uses it; its handlers are process-wide). Cheap after
// the first call; called before every decode.
void QuietLibraryMessages();

}  // namespace zx

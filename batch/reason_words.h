#pragma once
// The words for every Reason: in English for the command line and its report, and in the
// window's language. The only place either is written.

#include "platform/bytes.h"
#include "platform/reason.h"

namespace zx {

// The system's own words for an errno value, in English whatever the locale, like every
// other message of this program: "No space left on device".
Utf8Text SystemReason(int error);

// "cannot write: No space left on device", "not a picture", ...; "" for Reason::None.
Utf8Text ReasonInEnglish(const Fault& fault);

// The same in the window's words, through its translations.
Utf8Text ReasonForUser(const Fault& fault);

}  // namespace zx

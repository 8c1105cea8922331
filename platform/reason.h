#pragma once
// Why an operation gave no result: a value that travels with the result of reading, decoding,
// rendering and writing, up to the front end that words it (batch/reason_words.h).

#include <cstdint>

namespace zx {

enum class Reason : std::uint8_t {
    None,
    // Files.
    CannotRead,
    CannotWrite,
    FileTooLarge,  // refused unread
    ReadOnly,
    WouldReplaceSource,
    // Pictures.
    EmptyFile,
    NotAPicture,
    DamagedPicture,
    PictureTooLarge,  // more pixels than a canvas may hold
    OutOfMemory,
    ImagingNotStarted,
    CannotEncode,
    // The window's run.
    NoWatermarkChosen,
};

// A reason, with the system's errno where the system gave one (0 otherwise). A file that is
// not a regular one has no errno of its own, so it is said apart.
struct Fault {
    Reason reason = Reason::None;
    int error = 0;
    bool notRegularFile = false;

    explicit operator bool() const { return reason != Reason::None; }
    bool operator==(const Fault&) const = default;
};

}  // namespace zx

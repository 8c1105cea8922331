#pragma once
// --shard I/N: which files of the whole list this process takes.
//
// The rule: a path belongs to shard FNV-1a-64(path bytes) mod N (FNV-1a with the 64-bit
// offset basis 14695981039346656037 and prime 1099511628211, over the path's bytes exactly as
// the list or the command line gives them). It depends on the path alone, so N processes
// given the same paths in any order, on any hosts, share them out with every path in exactly
// one shard.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bytes.h"

namespace zx::cli {

std::uint64_t Fnv1a64(std::string_view bytes);

struct Shard {
    std::uint64_t index = 0;  // from 0
    std::uint64_t count = 1;
};

// "I/N" with 0 <= I < N, or "auto/N" with I from `jobCompletionIndex` (the value of
// JOB_COMPLETION_INDEX, null when it is not set). Sets `error` and gives nothing otherwise.
std::optional<Shard> ParseShard(std::string_view text, const char* jobCompletionIndex,
                                std::string& error);

inline bool InShard(const Shard& shard, std::string_view path) {
    return Fnv1a64(path) % shard.count == shard.index;
}

}  // namespace zx::cli

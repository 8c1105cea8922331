#pragma once
// --shard I/N: which files of the whole list this process takes.
//
// The rule: a path belongs to shard FNV-1a-64(path bytes) mod N (FNV-1a with the 64-bit
// offset basis 14695981039346656037 and prime 1099511628211, over the path's bytes exactly as
// the list or the command line gives them). It depends on the path alone, so N processes
// given the same paths in any order, on any hosts, share them out with every path in exactly
// one shard.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/bytes.h"

namespace zx::cli {

std::uint64_t Fnv1a64(std::string_view bytes);

struct Shard {
    std::uint64_t index = 0;  // from 0
    std::uint64_t count = 1;
};

// Where a scheduler's array job gives each task its index: the variable, and what its value
// is above the 0-based index (SGE and LSF count from 1).
struct IndexVariable {
    const char* name;
    std::uint64_t base;
};
inline constexpr IndexVariable kIndexVariables[] = {
    {"JOB_COMPLETION_INDEX", 0},       // Kubernetes Indexed Job
    {"SLURM_ARRAY_TASK_ID", 0},        // Slurm --array
    {"AWS_BATCH_JOB_ARRAY_INDEX", 0},  // AWS Batch array job
    {"CLOUD_RUN_TASK_INDEX", 0},       // Cloud Run job
    {"PBS_ARRAY_INDEX", 0},            // PBS Pro -J
    {"SGE_TASK_ID", 1},                // Grid Engine -t
    {"LSB_JOBINDEX", 1},               // LSF job array
};

// "I/N" with 0 <= I < N, or "auto/N" with I from whichever of kIndexVariables `environment`
// gives (a variable's value, null when it is not set). None set, two that disagree, or a value
// that is no index below N: `error` names them and nothing is given.
using Environment = std::function<const char*(const char* name)>;
std::optional<Shard> ParseShard(std::string_view text, const Environment& environment,
                                std::string& error);

inline bool InShard(const Shard& shard, std::string_view path) {
    return Fnv1a64(path) % shard.count == shard.index;
}

}  // namespace zx::cli

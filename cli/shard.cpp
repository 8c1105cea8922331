#include "cli/shard.h"

#include <charconv>
#include <string>

namespace zx::cli {

std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

namespace {

// A whole decimal number and nothing else.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text, const char* jobCompletionIndex,
                                std::string& error) {
    const std::size_t slash = text.find('/');
    const std::string_view indexText =
        slash == std::string_view::npos ? text : text.substr(0, slash);
    const std::optional<std::uint64_t> count =
        slash == std::string_view::npos ? std::nullopt : Number(text.substr(slash + 1));
    if (!count || *count == 0) {
        error = "--shard takes I/N or auto/N with N a whole number above 0, not \"" +
                std::string(text) + "\"";
        return std::nullopt;
    }
    std::optional<std::uint64_t> index;
    if (indexText == "auto") {
        if (jobCompletionIndex == nullptr) {
            error = "--shard auto/N needs JOB_COMPLETION_INDEX in the environment";
            return std::nullopt;
        }
        index = Number(jobCompletionIndex);
        if (!index || *index >= *count) {
            error = "JOB_COMPLETION_INDEX must be a whole number below " + std::to_string(*count) +
                    " for --shard auto/" + std::to_string(*count) + ", not \"" +
                    jobCompletionIndex + "\"";
            return std::nullopt;
        }
    } else {
        index = Number(indexText);
        if (!index || *index >= *count) {
            error = "--shard I/N takes I from 0 to N-1, not \"" + std::string(text) + "\"";
            return std::nullopt;
        }
    }
    return Shard{*index, *count};
}

}  // namespace zx::cli

/*
 * Parses the --shard value and computes the FNV-1a hash that assigns paths to shards. ParseShard
 * splits the text at the first slash and requires a count above 0. It takes the index either as a
 * literal number or, for "auto", from IndexFromEnvironment, which checks each scheduler variable
 * against its base and the count. Number is the strict decimal parser that both use.
 */
#include "cli/shard.h"

#include <charconv>
#include <string>

namespace zx::cli {

std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast to unsigned char makes bytes above 0x7F enter as 128 to 255, not as
        // sign-extended negative values that would flip the high bits.
        hash ^= static_cast<unsigned char>(c);
        // Unsigned multiplication wraps modulo 2^64, as the hash requires.
        hash *= 1099511628211ull;
    }
    return hash;
}

namespace {

// A whole decimal number and nothing else.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars for an unsigned type takes no sign or leading spaces, so "", "-1", " 3" and "12x"
    // all fail, as does a value too large for 64 bits; "007" gives 7.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

namespace {

// The 0-based index that the array job's variables give; sets `error` when none is set, a
// value is not an index, or two disagree.
std::optional<std::uint64_t> IndexFromEnvironment(const Environment& environment,
                                                  std::uint64_t count, std::string& error) {
    std::optional<std::uint64_t> index;
    const char* from = nullptr;
    for (const IndexVariable& variable : kIndexVariables) {
        const char* value = environment(variable.name);
        if (value == nullptr) continue;
        const std::optional<std::uint64_t> number = Number(value);
        // The value is checked against base before subtracting, so the subtraction cannot wrap.
        // For example, SGE_TASK_ID=1 with count 4 gives index 0, while 5 gives 4, which is not
        // below 4 and is rejected.
        if (!number || *number < variable.base || *number - variable.base >= count) {
            error = std::string(variable.name) + " must be a whole number from " +
                    std::to_string(variable.base) + " to " +
                    std::to_string(count - 1 + variable.base) + " for --shard auto/" +
                    std::to_string(count) + ", not \"" + value + "\"";
            return std::nullopt;
        }
        const std::uint64_t found = *number - variable.base;
        // Every variable that is set is checked: ones that agree are accepted, and the first that
        // disagrees is reported along with the earlier one it clashes with.
        if (index && *index != found) {
            error = std::string("--shard auto/N: ") + from + " and " + variable.name +
                    " give different indexes; unset one of them";
            return std::nullopt;
        }
        index = found;
        from = variable.name;
    }
    if (!index) {
        error = "--shard auto/N takes the index from the environment, and none of";
        for (const IndexVariable& variable : kIndexVariables)
            error += std::string(" ") + variable.name;
        error += " is set";
    }
    return index;
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text, const Environment& environment,
                                std::string& error) {
    // The split is at the first slash, so "1/2/3" leaves "2/3" as the count, which Number rejects;
    // with no slash at all, the count is missing and the same error follows.
    const std::size_t slash = text.find('/');
    const std::string_view indexText =
        slash == std::string_view::npos ? text : text.substr(0, slash);
    const std::optional<std::uint64_t> count =
        slash == std::string_view::npos ? std::nullopt : Number(text.substr(slash + 1));
    // A count of 0 is refused, which keeps the modulo in InShard from dividing by zero.
    if (!count || *count == 0) {
        error = "--shard takes I/N or auto/N with N a whole number above 0, not \"" +
                std::string(text) + "\"";
        return std::nullopt;
    }
    std::optional<std::uint64_t> index;
    if (indexText == "auto") {
        index = IndexFromEnvironment(environment, *count, error);
        if (!index) return std::nullopt;
    } else {
        index = Number(indexText);
        // "2/3" gives Shard{2, 3}, and "3/3" is refused.
        if (!index || *index >= *count) {
            error = "--shard I/N takes I from 0 to N-1, not \"" + std::string(text) + "\"";
            return std::nullopt;
        }
    }
    return Shard{*index, *count};
}

}  // namespace zx::cli

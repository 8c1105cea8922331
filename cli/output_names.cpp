/*
 * Decides where outputs go: FolderUnder gives a source's folder below --base, with a trailing
 * slash, or nothing when the source lies outside it, and PlanOutputs names each run file through
 * OutputPathFor from the naming, that folder, its number and the count.
 */
#include "cli/output_names.h"

#include <filesystem>

namespace zx::cli {

std::optional<Utf8Text> FolderUnder(const Utf8Text& base, const Utf8Text& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path from = fs::absolute(fs::path(base), ec).lexically_normal();
    const fs::path file = fs::absolute(fs::path(path), ec).lexically_normal();
    // A path ending in / names a folder, not a file, and is refused.
    if (ec || path.empty() || path.back() == '/') return std::nullopt;
    const fs::path relative = file.lexically_relative(from);
    // Example: base /p and path /p/day1/a.jpg give day1/a.jpg, so "day1/"; a file directly in /p
    // gives ""; /q/a.jpg gives ../q/a.jpg and is refused.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == "." ||
        relative.is_absolute())
        return std::nullopt;
    const fs::path folder = relative.parent_path();
    return folder.empty() ? Utf8Text() : folder.string() + "/";
}

std::vector<PlannedOutput> PlanOutputs(const OutputNaming& naming, const Utf8Text& outputFolder,
                                       const RunFiles& files) {
    std::vector<PlannedOutput> planned(files.paths.size());
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        const OutputPath named = OutputPathFor(naming, outputFolder, files.subfolders[i],
                                               files.paths[i], files.numbers[i], files.count);
        // Each entry keeps its path or its error, in the order of files.paths.
        planned[i] = {named.path, named.error};
    }
    return planned;
}

}  // namespace zx::cli

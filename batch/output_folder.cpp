#include "batch/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <climits>
#include <filesystem>

#include "batch/file_names.h"
#include "batch/reason_words.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"

namespace zx {

namespace {

Utf8Text FindProgramFolder() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) {
        // No /proc: Qt finds the executable from argv[0] and the search path instead.
        if (QCoreApplication::instance() == nullptr) return {};
        const Utf8Text folder = QCoreApplication::applicationDirPath().toStdString();
        return folder == "/" ? Utf8Text() : folder;
    }
    const Utf8Text exe(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == Utf8Text::npos ? Utf8Text() : exe.substr(0, slash);
}

Utf8Text WithoutTrailingSlashes(Utf8Text folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

bool IsDirectory(const Utf8Text& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder exists (made when missing) and new files can be created in it.
bool CanTakeOutputs(const Utf8Text& folder) {
    return EnsureFolderPath(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Whether CanTakeOutputs would say yes, without making anything: the folder, or the nearest
// folder above it that exists, can be written into.
bool CouldTakeOutputs(const Utf8Text& folder) {
    std::filesystem::path at = std::filesystem::path(folder).lexically_normal();
    if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();  // "a/b/" is "a/b"
    for (;;) {
        if (at.empty()) at = ".";
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && ::access(at.c_str(), W_OK | X_OK) == 0;
        // Only a missing folder can be made; a file in the way cannot.
        if (errno != ENOENT || at == at.root_path() || at == ".") return false;
        at = at.parent_path();
    }
}

}  // namespace

bool IsInstalledProgramFolder(const Utf8Text& programFolder) {
    // The path from the executables' folder to the installed menu entry, set by the build from
    // the install directories; a build without it never counts as installed.
#ifdef ZX_INSTALLED_MARKER
    struct stat info {};
    const Utf8Text marker = programFolder + "/" + ZX_INSTALLED_MARKER;
    return !programFolder.empty() && ::stat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode);
#else
    (void)programFolder;
    return false;
#endif
}

const Utf8Text& ProgramFolder() {
    static const Utf8Text folder = FindProgramFolder();
    return folder;
}

OutputFolderPlaces CurrentOutputFolderPlaces() {
    OutputFolderPlaces places;
    places.programFolder = ProgramFolder();
    // An unset XDG pictures folder resolves to ~/Pictures; it is used only where it exists,
    // so the fallback never creates a Pictures folder the user did not have.
    const Utf8Text pictures =
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    if (IsDirectory(pictures)) places.picturesFolder = WithoutTrailingSlashes(pictures);
    places.homeFolder = WithoutTrailingSlashes(
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString());
    places.installed = IsInstalledProgramFolder(places.programFolder);
    return places;
}

OutputFolderChoice ChooseOutputFolder(const OutputFolderPlaces& places, FolderChoice how) {
    const auto CanTakeOutputs = [how](const Utf8Text& folder) {
        return how == FolderChoice::Make ? zx::CanTakeOutputs(folder) : CouldTakeOutputs(folder);
    };
    // Even root must not litter a system folder such as /usr/bin with outputs.
    Utf8Text preferred;
    if (!places.installed) {
        preferred = places.programFolder + OutputFolderSuffix();
        if (CanTakeOutputs(preferred)) return {preferred, false};
    }
    for (const Utf8Text* base : {&places.picturesFolder, &places.homeFolder}) {
        const Utf8Text folder = WithoutTrailingSlashes(*base);
        if (folder.empty()) continue;
        const Utf8Text candidate = folder + OutputFolderSuffix();
        if (CanTakeOutputs(candidate)) return {candidate, !places.installed};
        if (places.installed) preferred = candidate;
    }
    // No personal folder known at all: "/" is where a missing HOME points, never a relative
    // name that would land in the current (program) folder.
    if (preferred.empty()) preferred = OutputFolderSuffix();
    return {preferred, false};
}

OutputFolderChoice ChooseOutputFolder(FolderChoice how) {
    return ChooseOutputFolder(CurrentOutputFolderPlaces(), how);
}

OutputFolderChoice JobOutputFolder(const Utf8Text& outputDir, const OutputFolderPlaces& places,
                                   FolderChoice how) {
    if (outputDir.empty()) return ChooseOutputFolder(places, how);
    return {outputDir.back() == '/' ? outputDir : outputDir + '/', false};
}

Utf8Text PrepareOutputFolder(const Utf8Text& folder) {
    if (!IsUsablePath(folder)) return SystemReason(folder.empty() ? ENOENT : EINVAL);
    if (!EnsureFolderPath(folder)) {
        // Once more, for the system's reason.
        struct stat info {};
        Utf8Text bare = folder;
        while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
        if (::stat(bare.c_str(), &info) == 0) return SystemReason(ENOTDIR);
        if (::mkdir(bare.c_str(), 0777) != 0) return SystemReason(errno);
    }
    return CheckFolderTakesFiles(folder);
}

}  // namespace zx

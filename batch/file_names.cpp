#include "batch/file_names.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace zx {

const Utf8Text& OutputFolderSuffix() {
    static const Utf8Text suffix = "/水印生成/";
    return suffix;
}

namespace {

// Where the file-name part begins: just after the last "/" that something other than "/"
// follows; 0 when there is none.
std::size_t FileNameStart(const Utf8Text& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] == '/' && path[i + 1] != '/') start = i + 1;
    }
    return start;
}

// Where the extension of `name` begins: the last "." with no " " or "/" after it; the end of
// the name when there is none.
std::size_t ExtensionStart(const Utf8Text& name) {
    std::size_t dot = name.size();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.') {
            dot = i;
        } else if (name[i] == ' ' || name[i] == '/') {
            dot = name.size();
        }
    }
    return dot;
}

// Characters, not bytes: UTF-8 continuation bytes (10xxxxxx) start none.
std::size_t CharacterCount(const Utf8Text& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool IsDirectory(const Utf8Text& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Utf8Text FileBaseName(const Utf8Text& path) {
    const Utf8Text name = path.substr(FileNameStart(path));
    if (name.empty() || name.back() == '/') return {};
    return name.substr(0, ExtensionStart(name));
}

bool EnsureFolderPath(const Utf8Text& path) {
    // A NUL inside would make every call below act on a shorter path than the one asked for.
    if (path.empty() || path.find('\0') != Utf8Text::npos) return false;
    if (CharacterCount(path) >= 3) {
        // Parent first: every "/" creates the prefix before it (the root's empty one
        // excepted, so a relative "new/sub" makes "new" too), and the whole path is created
        // once more at the end. Each failure (it exists, a parent is missing, a file is in
        // the way) is ignored; the final test decides.
        for (std::size_t i = 1; i < path.size(); ++i) {
            if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
        }
        ::mkdir(path.c_str(), 0777);
    }
    return IsDirectory(path);
}

Utf8Text OutputFilePath(const Utf8Text& outputFolder, const Utf8Text& sourcePath) {
    // The window's rule is the command line's with no naming options: one rule for both.
    return OutputPathFor(OutputNaming{}, outputFolder, {}, sourcePath, 1, 1).path;
}

Utf8Text FileExtension(const Utf8Text& path) {
    const Utf8Text name = path.substr(FileNameStart(path));
    if (name.empty() || name.back() == '/') return {};
    const std::size_t dot = ExtensionStart(name);
    return dot < name.size() ? name.substr(dot + 1) : Utf8Text();
}

Utf8Text ParentFolderName(const Utf8Text& path) {
    Utf8Text folder = path;
    // Drop the file's name, then the separators before it.
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == Utf8Text::npos) {
        folder = ".";
    } else {
        folder.resize(slash);
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        if (folder.empty()) return {};  // a file in "/"
    }
    Utf8Text name = folder.substr(folder.rfind('/') == Utf8Text::npos ? 0 : folder.rfind('/') + 1);
    if (name != "." && name != "..") return name;
    // "./a.png", "../a.png", "a.png": the name of the folder they stand for.
    if (folder.find('\0') != Utf8Text::npos) return {};
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return {};
    const Utf8Text whole(resolved);
    std::free(resolved);
    return whole.substr(whole.rfind('/') + 1);
}

namespace {

constexpr std::string_view kFields[] = {"{name}", "{ext}", "{n}", "{parent}"};

// The field that starts at `at` in `text`, or "" when none does.
std::string_view FieldAt(const Utf8Text& text, std::size_t at) {
    for (std::string_view field : kFields)
        if (std::string_view(text).substr(at, field.size()) == field) return field;
    return {};
}

}  // namespace

Utf8Text CheckNameTemplate(const Utf8Text& nameTemplate) {
    if (nameTemplate.empty()) return "the template is empty";
    if (nameTemplate.find('/') != Utf8Text::npos)
        return "a name cannot hold \"/\": outputs stay in the output folder";
    for (std::size_t i = 0; i < nameTemplate.size(); ++i) {
        if (nameTemplate[i] == '{') {
            const std::string_view field = FieldAt(nameTemplate, i);
            if (field.empty()) {
                const std::size_t close = nameTemplate.find('}', i);
                return "unknown field " +
                       (close == Utf8Text::npos ? nameTemplate.substr(i)
                                                : nameTemplate.substr(i, close - i + 1)) +
                       " (the fields are {name}, {ext}, {n} and {parent})";
            }
            i += field.size() - 1;
        } else if (nameTemplate[i] == '}') {
            return "a \"}\" closes no field";
        }
    }
    return {};
}

Utf8Text RunningNumber(std::size_t number, std::size_t count) {
    Utf8Text digits = std::to_string(number);
    const std::size_t width = std::to_string(count).size();
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

OutputPath OutputPathFor(const OutputNaming& naming, const Utf8Text& outputFolder,
                         const Utf8Text& subfolder, const Utf8Text& sourcePath, std::size_t number,
                         std::size_t count) {
    Utf8Text name;
    if (naming.nameTemplate.empty()) {
        name = FileBaseName(sourcePath) + naming.suffix;
    } else {
        const Utf8Text& t = naming.nameTemplate;
        for (std::size_t i = 0; i < t.size();) {
            const std::string_view field = FieldAt(t, i);
            if (field == "{name}")
                name += FileBaseName(sourcePath);
            else if (field == "{ext}")
                name += FileExtension(sourcePath);
            else if (field == "{n}")
                name += RunningNumber(number, count);
            else if (field == "{parent}")
                name += ParentFolderName(sourcePath);
            else
                name += t[i];
            i += field.empty() ? 1 : field.size();
        }
        if (name.empty()) return {{}, kEmptyOutputName};
    }
    // No field holds a "/", but a name that did would leave the output folder.
    if (name.find('/') != Utf8Text::npos) return {{}, "the output name would hold \"/\""};
    return {outputFolder + subfolder + name + naming.extension, {}};
}

Utf8Text CheckSuffix(const Utf8Text& suffix) {
    if (suffix.empty()) return "the suffix is empty";
    if (suffix.find('/') != Utf8Text::npos)
        return "a name cannot hold \"/\": outputs stay in the output folder";
    return {};
}

Utf8Text NumberedAlternative(const Utf8Text& path, const Utf8Text& extension, int k) {
    const std::size_t at = !extension.empty() && path.ends_with(extension)
                               ? path.size() - extension.size()
                               : path.size();
    return path.substr(0, at) + " (" + std::to_string(k) + ")" + path.substr(at);
}

FileFacts FileFactsFor(const Utf8Text& path, std::size_t number, std::size_t count) {
    FileFacts facts;
    facts.name = FileBaseName(path);
    facts.ext = FileExtension(path);
    facts.parent = ParentFolderName(path);
    facts.number = RunningNumber(number, count);
    facts.count = std::to_string(count);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) facts.modified = st.st_mtime;
    return facts;
}

}  // namespace zx

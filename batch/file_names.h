#pragma once
// Where outputs go and what they are called. Paths are UTF-8 bytes with "/" as separator;
// the byte-wise rules below are safe on UTF-8 because no continuation byte is "/", "." or " ".

#include "platform/bytes.h"
#include "render/text_fields.h"

namespace zx {

// "/水印生成/": the output folder's name between two separators, appended to a folder that
// has no trailing "/".
const Utf8Text& OutputFolderSuffix();

// The file-name part of `path` without its last extension: "/pics/photo.final.png" gives
// "photo.final". The name starts after the last "/" that is followed by something other than
// "/"; a name ending in "/" gives "". The extension is the last "." with no " " or "/" after
// it, up to the end.
Utf8Text FileBaseName(const Utf8Text& path);

// Creates every folder along `path`, parent first (mode 0777, the umask applies), and says
// whether `path` is a directory afterwards. Every level is made, the root excepted, whether
// the path is absolute or relative; a path of fewer than 3 characters creates nothing;
// failures along the way are not
// reported. A path holding a NUL byte creates nothing and gives false.
bool EnsureFolderPath(const Utf8Text& path);

// The output file for a source: `outputFolder` (ending in "/") + FileBaseName(source) + ".jpg".
// The content is PNG data whatever the extension says.
Utf8Text OutputFilePath(const Utf8Text& outputFolder, const Utf8Text& sourcePath);

// The extension of the file-name part of `path` without its dot, by FileBaseName's rule:
// "png" for "/pics/photo.final.png", "" for "/pics/README".
Utf8Text FileExtension(const Utf8Text& path);

// The name of the folder that holds `path`: "2024" for "photos/2024/a.png". A path without a
// folder, or one ending in "." or "..", names the folder the system resolves it to; "" for
// a file in "/" or a folder that cannot be resolved.
Utf8Text ParentFolderName(const Utf8Text& path);

// How outputs are named when the user asks for more than the window's rule. With both texts
// empty the name is FileBaseName's: OutputFilePath is OutputPathFor with these defaults.
struct OutputNaming {
    Utf8Text suffix;              // after the base name: "_wm" names photo.jpg "photo_wm"
    Utf8Text nameTemplate;        // replaces the base name; fields below
    Utf8Text extension = ".jpg";  // with its dot, added to every name
};

// The fields of a name template: {name} the base name, {ext} the source's extension without
// its dot, {n} the file's running number, {parent} the name of the source's folder.
// "" when `nameTemplate` can name files; else why not: it is empty, holds "/" (outputs stay
// in the output folder), an unknown field or a brace that opens or closes none.
Utf8Text CheckNameTemplate(const Utf8Text& nameTemplate);

// {n}: `number` (from 1) with leading zeros to as many digits as `count` has, so that the
// names sort in the order of the files: 01 ... 12 for twelve files.
Utf8Text RunningNumber(std::size_t number, std::size_t count);

// Why a template gives a file no name ({parent} of a file in "/", say).
inline constexpr char kEmptyOutputName[] = "the name template gives this file an empty name";

struct OutputPath {
    Utf8Text path;   // outputFolder + subfolder + name + extension
    Utf8Text error;  // why the file gets no name; "" when it does
};

// The output of the `number`-th of `count` files (from 1) at `sourcePath`, in `subfolder`
// (relative, "" or ending in "/") of `outputFolder` (ending in "/"). A template that gives
// an empty name for this file is an error rather than a hidden ".jpg".
OutputPath OutputPathFor(const OutputNaming& naming, const Utf8Text& outputFolder,
                         const Utf8Text& subfolder, const Utf8Text& sourcePath, std::size_t number,
                         std::size_t count);

// "" when `suffix` can follow every base name; else why not (empty, or holds "/").
Utf8Text CheckSuffix(const Utf8Text& suffix);

// The `k`-th free-name candidate for `path` (k >= 2): "out/photo (2).jpg" for
// "out/photo.jpg" with the extension ".jpg"; the number goes before `extension` when the path
// ends in it, else at the end.
Utf8Text NumberedAlternative(const Utf8Text& path, const Utf8Text& extension, int k);

// What a watermark text's fields know of the `number`-th of `count` files (from 1): its name,
// extension and folder, and its number, as its output's name has them; its modification time.
FileFacts FileFactsFor(const Utf8Text& path, std::size_t number, std::size_t count);

}  // namespace zx

#pragma once
// The program folder and the output folder that both front ends write into.

#include "platform/bytes.h"

namespace zx {

// The folder that holds the running executable, without a trailing "/": "/opt/zandolex/bin",
// or "" for an executable in "/". Found once, at the first call.
const Utf8Text& ProgramFolder();

// The places the output folder may go, in order of preference. Each is a folder without a
// trailing "/"; an empty pictures or home folder is skipped.
struct OutputFolderPlaces {
    Utf8Text programFolder;
    Utf8Text picturesFolder;
    Utf8Text homeFolder;
    // An installed copy lives in a system folder shared by every user: it never writes there,
    // and the user's own folders are its normal place rather than a fallback.
    bool installed = false;
};

// True when `programFolder` is where the install rules put the executables, told by the menu
// entry that they install beside them (bin/../share/applications/...). A build folder has none.
bool IsInstalledProgramFolder(const Utf8Text& programFolder);

// ProgramFolder(), the user's pictures folder (XDG) when it exists, the home folder, and
// whether this is an installed copy.
OutputFolderPlaces CurrentOutputFolderPlaces();

struct OutputFolderChoice {
    Utf8Text folder;        // ends in "/"
    bool fallback = false;  // true when the program folder could not take the outputs
};

// Makes programFolder + OutputFolderSuffix() and takes it when it is a writable folder.
// Otherwise "水印生成" inside the pictures folder, else inside the home folder (made when
// missing). When none works the program folder's choice is returned all the same, and the
// writes into it fail and are reported one by one.
// An installed copy skips the program folder: the pictures folder, else the home folder, is
// its normal place (fallback stays false); when neither works, the last one tried is returned.
// LookOnly makes nothing and gives the folder that Make would choose, for a dry run.
enum class FolderChoice { Make, LookOnly };
OutputFolderChoice ChooseOutputFolder(const OutputFolderPlaces& places,
                                      FolderChoice how = FolderChoice::Make);
OutputFolderChoice ChooseOutputFolder(FolderChoice how = FolderChoice::Make);

// The folder a job's outputs go to (ending in "/"): `outputDir` when the job names one, else
// the folder ChooseOutputFolder takes among `places`. Both front ends take it from here, and
// then check it with PrepareOutputFolder before anything is marked.
OutputFolderChoice JobOutputFolder(const Utf8Text& outputDir, const OutputFolderPlaces& places,
                                   FolderChoice how = FolderChoice::Make);

// Makes the output folder when missing and checks that files can be created in it. "" when
// they can; otherwise the system's reason ("Permission denied", "Not a directory").
Utf8Text PrepareOutputFolder(const Utf8Text& folder);

}  // namespace zx

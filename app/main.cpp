// zandolex: the window that puts a text or picture watermark on the pictures dropped on it.

#include <QApplication>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"

namespace {

enum class Answer { None, Help, Version };

// --help and --version are answered without a window; "--" ends the options, so a file
// really named "--help" can still be opened with `zandolex -- --help`.
Answer CommandLineAnswer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return Answer::None;
        if (std::strcmp(argv[i], "--help") == 0) return Answer::Help;
        if (std::strcmp(argv[i], "--version") == 0) return Answer::Version;
    }
    return Answer::None;
}

// Answers on standard output; no display is needed for it.
int AnswerOnStandardOutput(int argc, char** argv, Answer answer) {
    QCoreApplication core(argc, argv);
    zx::InstallTranslation();
    const QByteArray text =
        (answer == Answer::Version ? zx::VersionText() : zx::HelpText()).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const Answer answer = CommandLineAnswer(argc, argv); answer != Answer::None) {
        return AnswerOnStandardOutput(argc, argv, answer);
    }
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    zx::InstallTranslation();
    // "Open with" from the file manager or the menu entry's %F: the files named on the command
    // line are listed as if they had been dropped together. A relative name is relative to the
    // folder the window was started in, so it is made absolute before start-up moves the
    // process into the program folder; names are kept as the bytes they came as.
    std::vector<zx::Utf8Text> paths;
    const QByteArray startFolder = QFile::encodeName(QDir::currentPath());
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name.empty()) continue;
        if (name == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        paths.push_back(name.front() == '/' ? name : startFolder.toStdString() + '/' + name);
    }
    zx::PrepareProcess();
    // Ctrl+C or a logout in the middle of a write leaves no temporary file behind.
    zx::RemoveTemporariesOnTerminationSignals();
    zx::MainWindow window;  // made hidden; its creation attaches the drop target and opens
                            // the imaging session
    window.show();
    // Folders bring the pictures inside them, as in a drop.
    paths = zx::ListedPaths(paths);
    if (!paths.empty()) zx::OnFilesDropped(window.Operations(), zx::BuildDroppedFilesText(paths));
    return app.exec();
}

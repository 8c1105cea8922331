// zandolex: the window that puts a text or picture watermark on the pictures dropped on it.

#include <QApplication>

#include <QDir>
#include <QFile>
#include <string>
#include <vector>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    zx::InstallTranslation();
    // "Open with" from the file manager or the menu entry's %F: the files named on the command
    // line are listed as if they had been dropped together. A relative name is relative to the
    // folder the window was started in, so it is made absolute before start-up moves the
    // process into the program folder; names are kept as the bytes they came as.
    std::vector<zx::Utf8Text> paths;
    const QByteArray startFolder = QFile::encodeName(QDir::currentPath());
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name.empty()) continue;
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

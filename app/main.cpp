// zandolex: the window that puts a text or picture watermark on the pictures dropped on it.

#include <QApplication>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <vector>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "batch/whole_file.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    zx::PrepareProcess();
    // Ctrl+C or a logout in the middle of a write leaves no temporary file behind.
    zx::RemoveTemporariesOnTerminationSignals();
    zx::MainWindow window;  // made hidden; its creation attaches the drop target and opens
                            // the imaging session
    window.show();
    // "Open with" from the file manager or the menu entry's %F: the files named on the command
    // line are listed as if they had been dropped together.
    std::vector<zx::Utf8Text> paths;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        paths.push_back(
            QFile::encodeName(QFileInfo(arguments[i]).absoluteFilePath()).toStdString());
    if (!paths.empty()) zx::OnFilesDropped(window.Operations(), zx::BuildDroppedFilesText(paths));
    return app.exec();
}

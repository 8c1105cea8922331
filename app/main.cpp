// zandolex: the window that puts a text or picture watermark on the pictures dropped on it.

#include <QApplication>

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
    return app.exec();
}

#include "app/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QString>
#include <QTableWidget>
#include <QTranslator>
#include <cstdlib>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "batch/output_folder.h"
#include "batch/run_batch.h"
#include "platform/buffer_reuse.h"
#include "platform/gdiplus.h"

namespace zx {

QString InstallTranslation(const QString& override, const QString& localeName) {
    static QTranslator* installed = nullptr;
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    QString language = override.trimmed().toLower();
    if (language != QLatin1String("zh") && language != QLatin1String("en")) {
        language = QLocale(localeName).language() == QLocale::English ? QStringLiteral("en")
                                                                      : QStringLiteral("zh");
    }
    if (language == QLatin1String("zh")) return language;
    auto* translator = new QTranslator();
    if (!translator->load(QStringLiteral(":/i18n/zandolex_en.qm"))) {
        delete translator;
        return QStringLiteral("zh");
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return language;
}

QString InstallTranslation() {
    // LC_ALL, LC_MESSAGES and LANG, in the order the C library reads them; Qt's system
    // locale on Linux is the same choice.
    return InstallTranslation(qEnvironmentVariable("ZANDOLEX_LANG"), QLocale::system().name());
}

std::uintptr_t& GdiplusToken() {
    static std::uintptr_t token = 0;
    return token;
}

void FreeLastResultAtExit() {
    ByteBuffer& last = LastResult();
    last.clear();
    last.shrink_to_fit();
}

Utf8Text PrepareProcess() {
    const Utf8Text folder = ProgramFolder();
    // An executable in "/" has the empty program folder; its folder is still "/".
    QDir::setCurrent(folder.empty() ? QStringLiteral("/") : QString::fromStdString(folder));
    // LastResult is made before the cleanup is registered, so it is destroyed only after the
    // cleanup has run.
    LastResult();
    std::atexit(FreeLastResultAtExit);
    // As the command line does; each run gives the memory back when it ends.
    KeepLargeBuffersForReuse();
    return folder;
}

void OnMainWindowCreated(MainWindow& window) {
    AttachFileDropTarget(*window.DropObject(), *window.List());
    // Version 1, no debug callback, background thread and external codecs not suppressed.
    GdiplusStartupInput input;
    GdiplusStartup(&GdiplusToken(), &input, nullptr);
}

void OnMainWindowClosing() {
    AwaitRendersInFlight();
    GdiplusShutdown(GdiplusToken());
    GdiplusToken() = 0;
}

}  // namespace zx

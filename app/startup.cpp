#include "app/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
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

namespace {

// Qt's own words (the file chooser, the colour chooser, the standard buttons) in the window's
// language, from Qt's translations as the system installed them.
bool InstallQtTranslation(const QString& language, QTranslator*& installed) {
    const QString file = language == QLatin1String("zh") ? QStringLiteral("qtbase_zh_CN")
                                                         : QStringLiteral("qtbase_en");
    auto* translator = new QTranslator();
    if (!translator->load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace

QString InstallTranslation(const QString& override, const QString& localeName) {
    static QTranslator* installed = nullptr;
    static QTranslator* installedQt = nullptr;
    for (QTranslator** translator : {&installed, &installedQt}) {
        if (*translator == nullptr) continue;
        QCoreApplication::removeTranslator(*translator);
        delete *translator;
        *translator = nullptr;
    }
    QString language = override.trimmed().toLower();
    if (language != QLatin1String("zh") && language != QLatin1String("en")) {
        language = QLocale(localeName).language() == QLocale::English ? QStringLiteral("en")
                                                                      : QStringLiteral("zh");
    }
    if (language == QLatin1String("en")) {
        auto* translator = new QTranslator();
        if (!translator->load(QStringLiteral(":/i18n/zandolex_en.qm"))) {
            delete translator;
            language = QStringLiteral("zh");
        } else {
            QCoreApplication::installTranslator(translator);
            installed = translator;
        }
    }
    // Without Qt's translations installed the dialogs speak English; the window still works.
    InstallQtTranslation(language, installedQt);
    return language;
}

QString VersionText() {
    return QStringLiteral("zandolex " ZX_VERSION "\n");
}

QString HelpText() {
    return QCoreApplication::translate(
        "Startup",
        "用法：zandolex [图片或文件夹…]\n"
        "打开加水印的窗口。命名的图片列入文件列表，文件夹带入其中的图片，如同拖放到列表上。\n"
        "\n"
        "  --help     显示本帮助并退出\n"
        "  --version  显示版本并退出\n"
        "  --         其后的参数都是文件名\n"
        "\n"
        "在脚本中批量加水印请用 zandolex-cli（zandolex-cli --help）。\n");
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

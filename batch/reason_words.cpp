/*
 * Turns a Fault (a Reason, an errno value and a not-regular-file flag) into words in two ways.
 * ReasonInEnglish joins a fixed English phrase to the C library's own errno text. ReasonForUser
 * joins translation source strings, looked up through QCoreApplication::translate in context
 * "RunBatch". Each adds a detail after a separator only when the fault has one, and the
 * not-regular-file flag takes precedence over the errno value.
 */
#include "batch/reason_words.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <string>

namespace zx {
namespace {

// FileTooLarge and PictureTooLarge share one phrase. The return after the switch serves a value
// that matches no enumerator.
const char* EnglishFor(Reason reason) {
    switch (reason) {
        case Reason::None:
            return "";
        case Reason::CannotRead:
            return "cannot read";
        case Reason::CannotWrite:
            return "cannot write";
        case Reason::FileTooLarge:
        case Reason::PictureTooLarge:
            return "too large";
        case Reason::ReadOnly:
            return "read-only";
        case Reason::WouldReplaceSource:
            return "output would replace a source file";
        case Reason::EmptyFile:
            return "empty file";
        case Reason::NotAPicture:
            return "not a picture";
        case Reason::DamagedPicture:
            return "damaged picture";
        case Reason::OutOfMemory:
            return "out of memory";
        case Reason::ImagingNotStarted:
            return "imaging not started";
        case Reason::CannotEncode:
            return "cannot encode";
        case Reason::NoWatermarkChosen:
            return "no watermark chosen";
    }
    return "";
}

// The window's words are the source strings of its translations (context "RunBatch", where
// they have always been).
const char* WindowWordsFor(Reason reason) {
    switch (reason) {
        case Reason::None:
            return "";
        case Reason::CannotRead:
            // QT_TRANSLATE_NOOP only marks the literal for the translation tools and yields it
            // unchanged, so these returns are still source strings until they pass through Tr.
            return QT_TRANSLATE_NOOP("RunBatch", "无法读取");
        case Reason::CannotWrite:
            return QT_TRANSLATE_NOOP("RunBatch", "无法写入");
        case Reason::FileTooLarge:
        case Reason::PictureTooLarge:
            return QT_TRANSLATE_NOOP("RunBatch", "文件过大");
        case Reason::ReadOnly:
            return QT_TRANSLATE_NOOP("RunBatch", "输出文件是只读的");
        case Reason::WouldReplaceSource:
            return QT_TRANSLATE_NOOP("RunBatch", "输出会覆盖源文件");
        case Reason::EmptyFile:
            return QT_TRANSLATE_NOOP("RunBatch", "空文件");
        case Reason::NotAPicture:
            return QT_TRANSLATE_NOOP("RunBatch", "不是图片");
        case Reason::DamagedPicture:
            return QT_TRANSLATE_NOOP("RunBatch", "图片已损坏");
        case Reason::OutOfMemory:
            return QT_TRANSLATE_NOOP("RunBatch", "内存不足");
        case Reason::ImagingNotStarted:
            return QT_TRANSLATE_NOOP("RunBatch", "图像功能未启动");
        case Reason::CannotEncode:
            return QT_TRANSLATE_NOOP("RunBatch", "无法编码");
        case Reason::NoWatermarkChosen:
            return QT_TRANSLATE_NOOP("RunBatch", "未选择水印");
    }
    return "";
}

// The system's reasons a file operation of the run may give, in the window's words; null
// for the others, which are shown in the system's English.
const char* WindowWordsForError(int error) {
    switch (error) {
        case ENOENT:
            return QT_TRANSLATE_NOOP("RunBatch", "文件或文件夹不存在");
        case EACCES:
            return QT_TRANSLATE_NOOP("RunBatch", "没有权限");
        case EPERM:
            return QT_TRANSLATE_NOOP("RunBatch", "操作不被允许");
        case ENOSPC:
            return QT_TRANSLATE_NOOP("RunBatch", "磁盘空间不足");
        case EDQUOT:
            return QT_TRANSLATE_NOOP("RunBatch", "超出磁盘配额");
        case ENAMETOOLONG:
            return QT_TRANSLATE_NOOP("RunBatch", "文件名过长");
        case EROFS:
            return QT_TRANSLATE_NOOP("RunBatch", "只读文件系统");
        case EISDIR:
            return QT_TRANSLATE_NOOP("RunBatch", "这是一个文件夹");
        case ENOTDIR:
            return QT_TRANSLATE_NOOP("RunBatch", "路径中有一部分不是文件夹");
        case ELOOP:
            return QT_TRANSLATE_NOOP("RunBatch", "符号链接层数过多");
        case EIO:
            return QT_TRANSLATE_NOOP("RunBatch", "输入输出错误");
        // The per-process and system-wide limits on open files share one phrase.
        case EMFILE:
        case ENFILE:
            return QT_TRANSLATE_NOOP("RunBatch", "打开的文件过多");
        case ENOMEM:
            return QT_TRANSLATE_NOOP("RunBatch", "内存不足");
        case EFBIG:
            return QT_TRANSLATE_NOOP("RunBatch", "文件过大");
        case EXDEV:
            return QT_TRANSLATE_NOOP("RunBatch", "不在同一个文件系统上");
        case EBUSY:
            return QT_TRANSLATE_NOOP("RunBatch", "设备或资源忙");
        case EINVAL:
            return QT_TRANSLATE_NOOP("RunBatch", "无效的参数");
        case ENODATA:
            return QT_TRANSLATE_NOOP("RunBatch", "没有数据");
        default:
            return nullptr;
    }
}

// The context must match the one in every QT_TRANSLATE_NOOP mark, or the lookup finds nothing and
// the source string comes back untranslated. toStdString gives the result as UTF-8.
Utf8Text Tr(const char* source) {
    return QCoreApplication::translate("RunBatch", source).toStdString();
}

}  // namespace

Utf8Text SystemReason(int error) {
    // strerrordesc_np, a glibc function, returns the description without the locale's translation
    // and null for a number it does not know, so an unknown value such as 9999 becomes "error
    // 9999".
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? Utf8Text(text) : "error " + std::to_string(error);
}

Utf8Text ReasonInEnglish(const Fault& fault) {
    Utf8Text text = EnglishFor(fault.reason);
    // For example, {CannotRead} with notRegularFile set gives "cannot read: not a regular file",
    // and any errno value it also carries is not shown.
    if (fault.notRegularFile) return text + ": not a regular file";
    if (fault.error != 0) return text + ": " + SystemReason(fault.error);
    return text;
}

Utf8Text ReasonForUser(const Fault& fault) {
    // Unlike the English version, this returns empty at once for None, even when the fault carries
    // an error value.
    if (fault.reason == Reason::None) return {};
    Utf8Text text = Tr(WindowWordsFor(fault.reason));
    if (!fault.notRegularFile && fault.error == 0) return text;
    // The separator is itself a translation source, so each language can choose its own
    // punctuation and spacing before the detail.
    text += Tr(QT_TRANSLATE_NOOP("RunBatch", "："));
    if (fault.notRegularFile) return text + Tr(QT_TRANSLATE_NOOP("RunBatch", "不是普通文件"));
    const char* words = WindowWordsForError(fault.error);
    // An errno value missing from the window's table falls back to the system's English, so one
    // line may mix the window's language with English.
    return text + (words != nullptr ? Tr(words) : SystemReason(fault.error));
}

}  // namespace zx

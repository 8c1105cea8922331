/*
 * Builds the end-of-run text in the translated words of the "RunBatch" context. RunReport collects
 * one line per notable row as Record, Skipped and Unnamed are called, and Message joins those
 * lines under counted headings once the run is over. The free functions each phrase a failure that
 * stopped a run before any file was written. Every text comes from a translated source with its
 * values put in by TrFill.
 */
#include "batch/run_wording.h"

#include <QCoreApplication>

#include <algorithm>
#include <string>

#include "batch/batch_settings.h"
#include "batch/reason_words.h"

namespace zx {
namespace {

// The message's fixed texts are the source strings of the window's translations.
Utf8Text Tr(const char* source) {
    // The context must equal the one given to QT_TRANSLATE_NOOP at each source string, or the
    // lookup finds no translation and the source text comes back unchanged.
    return QCoreApplication::translate("RunBatch", source).toStdString();
}

// The translated `source` with %1, %2, ... replaced by `values`, in one pass, so a path's
// bytes are kept exactly and a "%" inside a value is never read as a place.
Utf8Text TrFill(const char* source, const std::vector<Utf8Text>& values) {
    const Utf8Text text = Tr(source);
    Utf8Text filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a single digit counts as a place number. A place with no matching value, such as %3
        // when two values are given, stays in the text as written. For example, "第 %1 行 %2：%3"
        // with {"3", "a.png", "x"} gives "第 3 行 a.png：x".
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
            static_cast<std::size_t>(text[i + 1] - '1') < values.size()) {
            filled += values[static_cast<std::size_t>(text[i + 1] - '1')];
            // Skips the digit so that it is not copied after the value.
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

Utf8Text ShownPath(const Utf8Text& path) {
    // An empty path is shown as a translated placeholder, so the row's line never has a blank
    // where the name should be.
    return path.empty() ? Tr(QT_TRANSLATE_NOOP("RunBatch", "（空）")) : path;
}

// At most this many lines per list in the message; the rest are counted.
inline constexpr std::size_t kListedLines = 20;

void AppendList(Utf8Text& text, const Utf8Text& heading, const std::vector<Utf8Text>& lines) {
    if (lines.empty()) return;
    text += "\n\n" + heading;
    // With 25 lines, 20 are listed and the count line says 5 more.
    const std::size_t shown = std::min(lines.size(), kListedLines);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + lines[i];
    if (lines.size() > shown) {
        text += "\n" + TrFill(QT_TRANSLATE_NOOP("RunBatch", "……另有 %1 个"),
                              {std::to_string(lines.size() - shown)});
    }
}

}  // namespace

void RunReport::Record(std::int32_t row, const Utf8Text& sourcePath, const Utf8Text& outputPath,
                       bool written, const Fault& fault, std::uint32_t frames) {
    // A failed row adds only a failure line. It is never checked for frames or for a repeated
    // output.
    if (written) ++marked_;
    if (!written) {
        failures_.push_back(
            TrFill(QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3"),
                   {std::to_string(row + 1), ShownPath(sourcePath), ReasonForUser(fault)}));
        return;
    }
    if (frames > 1) {
        firstFrames_.push_back(
            TrFill(QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3 帧（页）中的第一帧"),
                   {std::to_string(row + 1), ShownPath(sourcePath), std::to_string(frames)}));
    }
    // An output path that this run has already written is listed once in replaced_, however many
    // later rows write it again. Three rows naming one path yield one entry.
    if (!written_.insert(outputPath).second &&
        std::find(replaced_.begin(), replaced_.end(), outputPath) == replaced_.end()) {
        replaced_.push_back(outputPath);
    }
}

void RunReport::Skipped(std::int32_t row, const Utf8Text& sourcePath, bool takenBefore) {
    skipped_.push_back(
        TrFill(QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3"),
               {std::to_string(row + 1), ShownPath(sourcePath),
                Tr(takenBefore ? QT_TRANSLATE_NOOP("RunBatch", "输出文件已存在")
                               : QT_TRANSLATE_NOOP("RunBatch", "同名输出已由前面的行写入"))}));
}

void RunReport::Unnamed(std::int32_t row, const Utf8Text& sourcePath) {
    failures_.push_back(
        TrFill(QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3"),
               {std::to_string(row + 1), ShownPath(sourcePath),
                Tr(QT_TRANSLATE_NOOP("RunBatch", "文件名模板给这个文件的名字是空的"))}));
}

Utf8Text RunReport::Message(const OutputFolderChoice& output,
                            std::optional<std::pair<std::int32_t, std::int32_t>> stoppedAt) const {
    Utf8Text text = Tr(QT_TRANSLATE_NOOP("RunBatch", "完成"));
    // The first element of stoppedAt is the number of rows processed and the second is the total.
    // The stopped text replaces "完成" rather than following it.
    if (stoppedAt) {
        text = TrFill(QT_TRANSLATE_NOOP("RunBatch", "已停止：已处理 %1 行，共 %2 行"),
                      {std::to_string(stoppedAt->first), std::to_string(stoppedAt->second)});
    }
    // The count line appears only when some row failed, so a fully successful run keeps its
    // one-word text.
    if (!failures_.empty()) {
        text += "\n" + TrFill(QT_TRANSLATE_NOOP("RunBatch", "已加水印 %1 张，%2 个失败"),
                              {std::to_string(marked_), std::to_string(failures_.size())});
    }
    if (output.fallback) {
        text += "\n\n" +
                TrFill(QT_TRANSLATE_NOOP("RunBatch", "程序所在的文件夹无法写入，输出保存在：%1"),
                       {output.folder});
    }
    // Lists follow in a fixed order: failures, skipped rows, replaced outputs, then
    // first-frame-only rows. AppendList leaves out any empty list together with its heading.
    AppendList(text,
               TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个文件没有生成输出："),
                      {std::to_string(failures_.size())}),
               failures_);
    AppendList(text,
               TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个文件因输出文件名已被占用而跳过："),
                      {std::to_string(skipped_.size())}),
               skipped_);
    AppendList(text,
               TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个输出被本次运行中后面同名的文件覆盖："),
                      {std::to_string(replaced_.size())}),
               replaced_);
    AppendList(text,
               TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个文件有多帧或多页，只为第一帧加了水印："),
                      {std::to_string(firstFrames_.size())}),
               firstFrames_);
    return text;
}

Utf8Text OutputFolderMessage(const Utf8Text& folder, const Fault& fault) {
    // The folder and the fault's user-facing reason fill the two places.
    return TrFill(QT_TRANSLATE_NOOP("RunBatch", "无法写入输出文件夹“%1”（%2），没有生成任何文件。"),
                  {folder, ReasonForUser(fault)});
}

Utf8Text MissingFontMessage(const Utf8Text& face) {
    // The packages named hold the fixed face 宋体; another face is the user's own choice.
    if (face == batch_settings::kFaceName) {
        return TrFill(QT_TRANSLATE_NOOP("RunBatch",
                                        "找不到字体“%1”（需要安装 Noto Serif CJK SC 或 AR PL UMing "
                                        "CN），没有生成任何文件。"),
                      {face});
    }
    return TrFill(QT_TRANSLATE_NOOP("RunBatch", "找不到字体“%1”，没有生成任何文件。"), {face});
}

// As with the folder message, the reason comes from ReasonForUser.
Utf8Text WatermarkMessage(const Utf8Text& watermarkPath, const Fault& reason) {
    return TrFill(
        QT_TRANSLATE_NOOP("RunBatch", "水印图片“%1”无法使用（%2），没有生成带图片水印的文件。"),
        {watermarkPath, ReasonForUser(reason)});
}

}  // namespace zx

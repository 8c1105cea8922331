#pragma once
// The door from the batch run to the window. The window (app/) implements it; tests give
// the run a fake. Every operation runs on the window's thread and reports no failure.

#include <cstdint>

#include "batch/job_fields.h"
#include "platform/bytes.h"
#include "render/mark_options.h"

namespace zx {

enum class EditBox {
    WatermarkText,  // 编辑框1
    WatermarkPath,  // 编辑框2
};

enum class RadioButton {
    TextWatermark,   // 单选框1, "文字水印"
    ImageWatermark,  // 单选框2, "图片水印"
};

class WindowOperations {
  public:
    virtual ~WindowOperations() = default;

    // The box's whole current text; empty for an empty box.
    virtual Utf8Text ReadControlText(EditBox box) = 0;
    // True exactly when the button is checked.
    virtual bool IsRadioChecked(RadioButton button) = 0;
    // Rows of 超级列表框1 at the moment of the call.
    virtual std::int32_t ListRowCount() = 0;
    // The cell's whole text; empty for an empty cell and for a row or column that does not exist.
    virtual Utf8Text ReadListCell(std::int32_t row, std::int32_t column) = 0;
    // Appends an empty row; its index (the row count before the call), or -1.
    virtual std::int32_t AppendListRow() = 0;
    // A row or column that does not exist is left alone.
    virtual void WriteListCell(std::int32_t row, std::int32_t column, const Utf8Text& text) = 0;
    // Modal box, caption "信息：", one button "确定", no icon; returns when dismissed.
    virtual void ShowMessage(const Utf8Text& text) = 0;
    // The message that ends a run, with the folder its outputs went to (ends in "/"). A window
    // that can show the folder and open it does so; otherwise the plain message.
    virtual void ShowRunEndMessage(const Utf8Text& text, const Utf8Text& outputFolder) {
        (void)outputFolder;
        ShowMessage(text);
    }
    // Dispatches what is waiting, never waits for more, leaves a quit request pending.
    virtual void PumpPendingEvents() = 0;

    // For a run that renders off the window's thread:
    // true once the window is being destroyed; a run then touches nothing more.
    virtual bool WindowClosed() = 0;
    // Progress of the innermost run: rows done of the row count; Hide when it ends.
    virtual void ShowProgress(std::int32_t done, std::int32_t total) = 0;
    virtual void HideProgress() = 0;

    // How the mark looks and where it goes, read for each row before its render starts. The
    // text and the watermark picture come from the boxes, not from here. The window's fixed
    // values unless the window lets the user choose others.
    virtual MarkOptions MarkLook() { return {}; }

    // How outputs are written: the output fields of the job (format and quality, metadata,
    // folder, names, conflicts); its mark fields are not read. Read once, when a run starts.
    // A default job writes what the window always wrote: PNG data named ".jpg".
    virtual JobSettings OutputChoices() { return {}; }

    // Beside the progress of the innermost run: the path of the file whose row is awaited,
    // and the seconds left, -1 while not yet known.
    virtual void ShowProgressDetail(const Utf8Text& file, std::int32_t secondsLeft) {
        (void)file;
        (void)secondsLeft;
    }
    // True from the start of a run to its end (nested runs included): the window then lets no
    // click start another run, and offers to stop this one.
    virtual void SetRunUnderWay(bool underWay) { (void)underWay; }
    // True once the user asked the run under way to stop; the run then ends after the row
    // in flight. The window forgets the request when the next run starts.
    virtual bool StopRequested() { return false; }
};

}  // namespace zx

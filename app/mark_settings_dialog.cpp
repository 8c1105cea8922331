/*
 * Builds and runs the mark settings dialog: a tabbed form for the text or picture mark, its
 * placement, the output choices and named presets, with a live preview drawn off the window's
 * thread. SetChoice fills every widget from a MarkChoice while loading_ holds back the widgets'
 * reactions, and Choice reads them back onto the starting look, so values the form does not show
 * come through unchanged. Each change goes through Changed, which refreshes enabled states and the
 * warning notes and restarts a single-shot debounce timer. The timer starts one background render;
 * RenderDone either shows its picture or starts again when the values changed meanwhile. JobOf and
 * WithJob convert between MarkChoice and the JobSettings shared with the command line, which is
 * how presets and the copied command read and write the same values.
 */
#include "app/mark_settings_dialog.h"

#include "app/mark_text_box.h"
#include "render/text_fields.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <new>

#include "batch/file_names.h"
#include "batch/job_command.h"
#include "batch/job_fields.h"
#include "batch/presets.h"
#include "batch/whole_file.h"
#include "platform/gdiplus.h"
#include "render/codec.h"
#include "render/render_mark.h"

namespace zx {

namespace {

// Each change restarts the single-shot timer, so edits that come less than 60 ms apart, such as
// typing or a spin box held down, lead to one render.
constexpr int kDebounceMs = 60;
// The preview label's fixed size in device-independent pixels. StartRender multiplies it by the
// device pixel ratio, so at a ratio of 2 the render fills 1280×880 pixels.
constexpr QSize kPreviewBox(640, 440);

// Widgets take their ranges from the job's fields, so the window offers exactly what the
// command line and the settings store accept.
const JobField& Field(std::string_view name) {
    // The result of FindJobField is dereferenced without a check, so every name passed here must
    // be one the job field table knows.
    return *FindJobField(name);
}
// The field's bounds are doubles; the casts truncate them for the integer spin boxes.
void SetRange(QSpinBox* spin, ValueRange r) {
    spin->setRange(static_cast<int>(r.min), static_cast<int>(r.max));
}
void SetRange(QDoubleSpinBox* spin, ValueRange r) {
    spin->setRange(r.min, r.max);
}
// With `share` the field's range for a share of the picture's short side is used, otherwise its
// pixel range. `field.share` is dereferenced, so `share` may only be true for fields that have a
// share range.
void SetLengthRange(QDoubleSpinBox* spin, const JobField& field, bool share) {
    SetRange(spin, share ? *field.share : field.range);
}

// 0x00BBGGRR with a separate alpha, as the text's look keeps its colour.
std::uint32_t LookColourToArgb(std::int32_t colour, std::int32_t alpha) {
    // Red moves from the low byte to bits 16–23, green stays in bits 8–15, blue moves to the low
    // byte, and the low byte of alpha goes on top. For example, colour 0x000000FF (red) with alpha
    // 128 gives 0x80FF0000.
    const std::uint32_t c = static_cast<std::uint32_t>(colour);
    return (static_cast<std::uint32_t>(alpha & 0xFF) << 24) | ((c & 0xFF) << 16) | (c & 0xFF00) |
           ((c >> 16) & 0xFF);
}

// The reverse swap, with the alpha byte dropped: 0x80FF0000 gives 0x000000FF again.
std::int32_t ArgbToLookColour(std::uint32_t argb) {
    return static_cast<std::int32_t>(((argb & 0xFF) << 16) | (argb & 0xFF00) |
                                     ((argb >> 16) & 0xFF));
}

// Maps alpha 0–255 to a rounded percent after clamping: 128 gives 50.2, so 50, and 255 gives 100.
int PercentOfAlpha(std::int32_t alpha) {
    return static_cast<int>(std::lround(std::clamp(alpha, 0, 255) * 100.0 / 255.0));
}

// Maps a percent to a rounded alpha: 50 gives 127.5, which rounds to 128. Because both ways round,
// not every alpha survives the trip. 127 gives 49.8, so 50 %, and that comes back as 128. This is
// why Choice keeps the incoming alpha when the percent was not touched.
std::int32_t AlphaOfPercent(int percent) {
    return static_cast<std::int32_t>(std::lround(std::clamp(percent, 0, 100) * 255.0 / 100.0));
}

// Reads `value` into `job` as the command line would; false when the field refuses it.
bool SetField(JobSettings& job, std::string_view name, const QString& value) {
    // The field reads the text just as it reads a command-line value. The reason text it writes
    // into `why` is dropped, so callers only see whether the value was accepted.
    std::string why;
    return Field(name).read(Field(name), job, value.toStdString(), why);
}

// The field's writer spells the value the way the command line does. This is the same text that
// format_ and conflict_ store as item data, so findData can match it.
QString FieldText(std::string_view name, const JobSettings& job) {
    return QString::fromStdString(Field(name).write(job));
}

// Installed families, those that write Chinese first, each part in name order.
QStringList FamiliesCjkFirst() {
    // CJK families and the rest are collected in two lists and joined at the end, so each part
    // keeps the order QFontDatabase::families returned.
    QStringList cjk;
    QStringList other;
    for (const QString& family : QFontDatabase::families()) {
        // Private families are the platform's own internal fonts; they are not offered as choices.
        if (QFontDatabase::isPrivateFamily(family)) continue;
        const auto systems = QFontDatabase::writingSystems(family);
        // A family counts as CJK when it lists any of the Chinese, Japanese or Korean writing
        // systems, not only Chinese.
        const bool writesCjk = systems.contains(QFontDatabase::SimplifiedChinese) ||
                               systems.contains(QFontDatabase::TraditionalChinese) ||
                               systems.contains(QFontDatabase::Japanese) ||
                               systems.contains(QFontDatabase::Korean);
        (writesCjk ? cjk : other) << family;
    }
    return cjk + other;
}

// The part of `marked` that differs from `source`, or a null rectangle.
QRect ChangedArea(const QImage& source, const QImage& marked) {
    // Pixels can only be compared between pictures of the same size. For example, when the max
    // size shrank the output, or when the original could not be read and is a 0×0 null image, the
    // result is null and CropAroundMark centres on the picture instead.
    if (source.size() != marked.size()) return {};
    // Both pictures are brought to one 32-bit format, so each pixel compares as a plain QRgb word
    // whatever format they were decoded in.
    const QImage a = source.convertToFormat(QImage::Format_ARGB32);
    const QImage b = marked.convertToFormat(QImage::Format_ARGB32);
    // The box starts empty (left past the right edge, right at -1) and grows around each differing
    // pixel.
    int left = b.width(), top = b.height(), right = -1, bottom = -1;
    for (int y = 0; y < b.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < b.width(); ++x) {
            // Pixels the render left unchanged are skipped; only those it changed widen the box.
            if (rowA[x] == rowB[x]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // A right edge still at -1 means no pixel differed. QRect built from two corners includes
    // both, so one changed pixel at (5, 7) gives a 1×1 rectangle at that point.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The preview's work off the window's thread: the run's render, then the scaling; or, at
// 100 %, the piece of the output around the mark, one picture pixel per screen pixel.
QImage RenderPreview(const QString& sourcePath, const MarkChoice& choice, QSize box,
                     bool actualSize, const FileFacts& file) {
    // Every step allocates picture buffers that can be large; running out of memory gives a null
    // image instead of ending the program.
    try {
        // An empty path is the preview list's sample entry, which draws on the generated grey
        // gradient.
        const ByteBuffer source =
            sourcePath.isEmpty() ? NeutralSample() : ReadWholeFile(sourcePath.toStdString());
        const ByteBuffer marked = RenderWithLook(source, choice, &file);
        // An empty result comes from RenderWithLook refusing (no text, no path, or a watermark
        // that does not decode) or from the render producing nothing. The null image makes
        // RenderDone show a message.
        if (marked.empty()) return {};
        QImage full;
        if (!full.loadFromData(reinterpret_cast<const uchar*>(marked.data()),
                               static_cast<int>(marked.size()), "PNG")) {
            return {};
        }
        // Without 100 % the whole output is shrunk to fit the box.
        if (!actualSize) return ScaleForPreview(full, box);
        // At 100 % the unmarked picture is also decoded, so the mark can be found by comparing it
        // with the output.
        QImageReader reader(sourcePath.isEmpty() ? QString() : sourcePath);
        QImage original;
        // The sample has no file to read, so its bytes are decoded straight from the buffer the
        // render used.
        if (sourcePath.isEmpty()) {
            original.loadFromData(reinterpret_cast<const uchar*>(source.data()),
                                  static_cast<int>(source.size()));
        } else {
            // The file is read with its orientation tag applied. ChangedArea only compares when
            // this picture and the output have the same size; otherwise the crop centres on the
            // picture.
            reader.setAutoTransform(true);
            original = reader.read();
        }
        // For example, a mark in the bottom-right corner of a 4000×3000 output gives a changed
        // area there, and the piece shown is that corner at full resolution.
        return CropAroundMark(full, ChangedArea(original, full), box);
    } catch (const std::bad_alloc&) {
        // Only allocation failure is caught here; other exceptions still reach the worker's
        // future.
        return {};
    }
}

}  // namespace

// Starts from the stored output settings and writes the look, the kind and the text over them. The
// watermark goes in as a path, not as bytes.
JobSettings JobOf(const MarkChoice& choice) {
    // Starts from `choice.output`, so outputDir, naming and the output options come from the
    // output side of the choice.
    JobSettings job = choice.output;
    job.mark = choice.look;
    job.mark.kind = choice.kind;
    job.mark.text.text = choice.text.toStdString();
    job.watermarkPath = choice.watermarkPath.toStdString();
    return job;
}

// Takes `choice` by value and overwrites its look, kind, text, path and output from `job`.
MarkChoice WithJob(MarkChoice choice, const JobSettings& job) {
    choice.look = job.mark;
    // The dialog keeps only the watermark's path; RenderWithLook reads the bytes from that path
    // each time it renders, so no stale bytes are kept in the look.
    choice.look.picture.watermark.clear();
    choice.kind = job.mark.kind;
    choice.text = QString::fromStdString(job.mark.text.text);
    choice.watermarkPath = QString::fromStdString(job.watermarkPath);
    choice.output = job;
    return choice;
}

// Renders the mark onto `source` as a PNG. Returns an empty buffer when there is nothing to draw,
// so the preview shows a message instead of an unmarked copy.
ByteBuffer RenderWithLook(const ByteBuffer& source, const MarkChoice& choice,
                          const FileFacts* file) {
    MarkOptions mark = choice.look;
    mark.kind = choice.kind;
    if (choice.kind == MarkKind::Text) {
        // An empty text has nothing to draw, so nothing is rendered.
        if (choice.text.isEmpty()) return {};
        mark.text.text = choice.text.toStdString();
    } else {
        if (choice.watermarkPath.isEmpty()) return {};
        // The watermark file is read again on every call, so a file that changed on disk shows up
        // in the next preview.
        mark.picture.watermark = ReadWholeFile(choice.watermarkPath.toStdString());
        // The run refuses a watermark picture that does not decode; an unmarked copy would
        // look like a preview of a mark.
        ImageHandle decoded = DecodeImageBytes(mark.picture.watermark);
        if (decoded == nullptr) return {};
        // The decoded image only serves as the check and is released right away; the render
        // decodes the bytes itself.
        GdipDisposeImage(decoded);
    }
    // Drawn as PNG for the screen, on the picture as the output's size makes it.
    OutputOptions output;
    // Only the two size limits are copied from the output choices; every other output field keeps
    // its OutputOptions default.
    output.maxWidth = choice.output.output.maxWidth;
    output.maxHeight = choice.output.output.maxHeight;
    // Of the render's result only the encoded bytes are kept.
    return RenderMark(source, mark, output, nullptr, file).bytes;
}

// Shrinks the picture to fit `box` while keeping its aspect ratio. For example, a 3000×2000 output
// in a 640×440 box ends about 640 wide and 426 high.
QImage ScaleForPreview(const QImage& full, const QSize& box) {
    if (full.isNull()) return {};
    const QImage argb = full.convertToFormat(QImage::Format_ARGB32);
    // A picture that already fits is returned as it is, so a small picture is never enlarged.
    if (argb.width() <= box.width() && argb.height() <= box.height()) return argb;
    // Converted back to ARGB32 after scaling, so both paths return the same format.
    return argb.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// Cuts a box-sized piece of `full` at full resolution, centred on `mark`, or on the picture's
// centre when `mark` is null.
QImage CropAroundMark(const QImage& full, const QRect& mark, const QSize& box) {
    if (full.isNull()) return {};
    const QPoint centre = mark.isNull() ? full.rect().center() : mark.center();
    // The piece is never larger than the picture. A 500×300 output in a 1280×880 box gives a
    // 500×300 piece, which is the whole picture.
    QRect piece(QPoint(0, 0), box.boundedTo(full.size()));
    piece.moveCenter(centre);
    // Kept inside the picture: a mark at the edge shows the edge.
    piece.moveLeft(std::clamp(piece.left(), 0, full.width() - piece.width()));
    piece.moveTop(std::clamp(piece.top(), 0, full.height() - piece.height()));
    // Copied and converted so the preview always gets an ARGB32 picture.
    return full.copy(piece).convertToFormat(QImage::Format_ARGB32);
}

// Builds a 1200×800 picture with a diagonal light-to-mid grey gradient, encoded as PNG. The
// preview draws on it when the list has no files.
ByteBuffer NeutralSample() {
    QImage sample(1200, 800, QImage::Format_RGB32);
    QPainter painter(&sample);
    QLinearGradient fill(0, 0, 1200, 800);
    fill.setColorAt(0, QColor(0xd8, 0xd8, 0xd8));
    fill.setColorAt(1, QColor(0x90, 0x90, 0x90));
    painter.fillRect(sample.rect(), fill);
    // Painting ends before the picture is encoded, so the saved bytes hold the finished gradient.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    sample.save(&buffer, "PNG");
    // The PNG bytes are copied into the ByteBuffer type the render takes.
    return ByteBuffer(bytes.begin(), bytes.end());
}

// The order matters: the timer and watcher are wired first, Build creates the widgets, and
// SetChoice fills them. The first render is then started at once instead of after the debounce.
MarkSettingsDialog::MarkSettingsDialog(const MarkChoice& start, const QStringList& listed,
                                       QWidget* parent)
    : QDialog(parent), listed_(listed), start_(start) {
    setObjectName(QStringLiteral("水印设置"));
    setWindowTitle(tr("水印设置"));
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    // When the timer runs out, one render starts with the form's values at that moment.
    connect(&debounce_, &QTimer::timeout, this, [this] { StartRender(); });
    // When a render finishes, RenderDone decides whether to show its picture or render again.
    connect(&watcher_, &QFutureWatcher<QImage>::finished, this, [this] { RenderDone(); });
    Build();
    SetChoice(start);
    // SetChoice ends in Changed, which starts the debounce. Stopping it here and rendering
    // directly skips the 60 ms wait and avoids drawing the same values twice.
    debounce_.stop();
    StartRender();
}

// Waiting here means the worker never runs past the dialog's lifetime; the finished signal no
// longer matters once destruction has begun.
MarkSettingsDialog::~MarkSettingsDialog() {
    // The render uses the window's imaging session, which must outlive it.
    watcher_.waitForFinished();
}

// Lays out the left column (presets, the two tabs, placement, buttons) and the right column
// (preview, output choices), then wires every widget's change to Changed or to the narrower output
// handler.
void MarkSettingsDialog::Build() {
    auto* outer = new QHBoxLayout(this);
    auto* left = new QVBoxLayout();
    outer->addLayout(left);

    // ---- Presets, shared with the command line's --preset.
    auto* presetRow = new QHBoxLayout();
    presets_ = new QComboBox();
    presets_->setObjectName(QStringLiteral("presets"));
    presets_->setMinimumWidth(160);
    presets_->setPlaceholderText(tr("（没有预设）"));
    // The tooltip names the preset folder, so a user can find the files the command line reads.
    presets_->setToolTip(tr("保存在 %1 中，zandolex-cli --preset 名称 也能使用")
                             .arg(QString::fromStdString(PresetFolder())));
    presetLoad_ = new QPushButton(tr("载入"));
    presetLoad_->setObjectName(QStringLiteral("presetLoad"));
    presetSave_ = new QPushButton(tr("保存为…"));
    presetSave_->setObjectName(QStringLiteral("presetSave"));
    presetRename_ = new QPushButton(tr("重命名…"));
    presetRename_->setObjectName(QStringLiteral("presetRename"));
    presetDelete_ = new QPushButton(tr("删除"));
    presetDelete_->setObjectName(QStringLiteral("presetDelete"));
    presetRow->addWidget(new QLabel(tr("预设：")));
    presetRow->addWidget(presets_, 1);
    // With autoDefault off, a focused preset button does not become the dialog's default, so
    // Return does not load or save a preset by mistake.
    for (QPushButton* button : {presetLoad_, presetSave_, presetRename_, presetDelete_}) {
        button->setAutoDefault(false);
        presetRow->addWidget(button);
    }
    left->addLayout(presetRow);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("kind"));
    left->addWidget(tabs_);

    // ---- The text.
    auto* textPage = new QWidget();
    auto* textForm = new QFormLayout(textPage);
    // The text box's text, signal and placeholder are used below like those of a plain text edit.
    textEdit_ = new MarkTextBox();
    textEdit_->setObjectName(QStringLiteral("text"));
    textEdit_->setPlaceholderText(tr("例如 © 2026 张三"));
    // Fields beside the text: only with the box ticked are braces filled, so a text typed
    // before is drawn as it always was.
    auto* textRow = new QHBoxLayout();
    textRow->addWidget(textEdit_, 1);
    // Tells the render whether to fill placeholders in braces. CheckOutputChoices only checks the
    // braces while it is ticked.
    fields_ = new QCheckBox(tr("填充字段"));
    fields_->setObjectName(QStringLiteral("fields"));
    fields_->setToolTip(
        tr("为每张图片填入 {name} {n} {count} {date} {make} {model} {lens} {f} {exposure} "
           "{iso} {focal} {artist} {copyright} {width} {height}；{lens|无镜头} 为缺省文字；"
           "Shift+回车或 \\n 换行，{{ }} 为花括号"));
    textRow->addWidget(fields_);
    textForm->addRow(tr("内容："), textRow);
    fieldsNote_ = new QLabel();
    fieldsNote_->setObjectName(QStringLiteral("fieldsNote"));
    fieldsNote_->setWordWrap(true);
    fieldsNote_->setVisible(false);
    textForm->addRow(QString(), fieldsNote_);
    face_ = new QComboBox();
    face_->setObjectName(QStringLiteral("face"));
    face_->addItems(FamiliesCjkFirst());
    face_->setMaxVisibleItems(20);
    textForm->addRow(tr("字体："), face_);
    // The face the run really draws with, when the named one is not installed.
    faceNote_ = new QLabel();
    faceNote_->setObjectName(QStringLiteral("faceNote"));
    faceNote_->setWordWrap(true);
    faceNote_->setVisible(false);
    textForm->addRow(QString(), faceNote_);
    auto* sizeRow = new QHBoxLayout();
    // No range is set here: SetChoice and the unit handler set it for the chosen unit before any
    // value goes in.
    textSize_ = new QDoubleSpinBox();
    textSize_->setObjectName(QStringLiteral("textSize"));
    textSize_->setDecimals(1);
    textSizeUnit_ = new QComboBox();
    textSizeUnit_->setObjectName(QStringLiteral("textSizeUnit"));
    textSizeUnit_->addItem(tr("像素"));
    textSizeUnit_->addItem(tr("% 图片短边"));
    sizeRow->addWidget(textSize_);
    sizeRow->addWidget(textSizeUnit_);
    textForm->addRow(tr("大小："), sizeRow);
    auto* colourRow = new QHBoxLayout();
    colour_ = new QPushButton();
    colour_->setObjectName(QStringLiteral("colour"));
    textOpacity_ = new QSpinBox();
    textOpacity_->setObjectName(QStringLiteral("textOpacity"));
    // The opacity box's bounds come from the same field the command line uses for opacity.
    SetRange(textOpacity_, Field("opacity").range);
    textOpacity_->setSuffix(QStringLiteral(" %"));
    colourRow->addWidget(colour_);
    colourRow->addWidget(new QLabel(tr("不透明度：")));
    colourRow->addWidget(textOpacity_);
    textForm->addRow(tr("颜色："), colourRow);
    auto* styleRow = new QHBoxLayout();
    bold_ = new QCheckBox(tr("粗体"));
    bold_->setObjectName(QStringLiteral("bold"));
    italic_ = new QCheckBox(tr("斜体"));
    italic_->setObjectName(QStringLiteral("italic"));
    underline_ = new QCheckBox(tr("下划线"));
    underline_->setObjectName(QStringLiteral("underline"));
    styleRow->addWidget(bold_);
    styleRow->addWidget(italic_);
    styleRow->addWidget(underline_);
    textForm->addRow(tr("样式："), styleRow);
    auto* effectRow = new QHBoxLayout();
    outline_ = new QCheckBox(tr("描边"));
    outline_->setObjectName(QStringLiteral("outline"));
    outlineWidth_ = new QDoubleSpinBox();
    outlineWidth_->setObjectName(QStringLiteral("outlineWidth"));
    // The outline width, shadow offset and picture scale take the command-line fields' ranges too,
    // so any value shown here is one the run accepts.
    SetRange(outlineWidth_, Field("outline").range);
    outlineWidth_->setSuffix(QStringLiteral(" px"));
    shadow_ = new QCheckBox(tr("阴影"));
    shadow_->setObjectName(QStringLiteral("shadow"));
    shadowOffset_ = new QDoubleSpinBox();
    shadowOffset_->setObjectName(QStringLiteral("shadowOffset"));
    SetRange(shadowOffset_, Field("shadow").range);
    shadowOffset_->setSuffix(QStringLiteral(" px"));
    outlineColour_ = new QPushButton();
    outlineColour_->setObjectName(QStringLiteral("outlineColour"));
    outlineColour_->setToolTip(tr("描边颜色"));
    effectRow->addWidget(outline_);
    effectRow->addWidget(outlineWidth_);
    effectRow->addWidget(outlineColour_);
    effectRow->addWidget(shadow_);
    effectRow->addWidget(shadowOffset_);
    textForm->addRow(tr("效果："), effectRow);
    tabs_->addTab(textPage, tr("文字水印"));

    // ---- The watermark picture.
    auto* picturePage = new QWidget();
    auto* pictureForm = new QFormLayout(picturePage);
    auto* pathRow = new QHBoxLayout();
    pathEdit_ = new QLineEdit();
    pathEdit_->setObjectName(QStringLiteral("path"));
    browse_ = new QPushButton(tr("选择…"));
    browse_->setObjectName(QStringLiteral("browse"));
    pathRow->addWidget(pathEdit_);
    pathRow->addWidget(browse_);
    pictureForm->addRow(tr("路径："), pathRow);
    auto* pictureSizeRow = new QHBoxLayout();
    pictureSize_ = new QDoubleSpinBox();
    pictureSize_->setObjectName(QStringLiteral("pictureSize"));
    pictureSize_->setDecimals(1);
    SetRange(pictureSize_, Field("scale").range);
    pictureSize_->setSuffix(QStringLiteral(" %"));
    pictureSizeUnit_ = new QComboBox();
    pictureSizeUnit_->setObjectName(QStringLiteral("pictureSizeUnit"));
    pictureSizeUnit_->addItem(tr("水印自身大小"));
    pictureSizeUnit_->addItem(tr("图片宽度"));
    pictureSizeRow->addWidget(pictureSize_);
    pictureSizeRow->addWidget(pictureSizeUnit_);
    pictureForm->addRow(tr("大小："), pictureSizeRow);
    pictureOpacity_ = new QSpinBox();
    pictureOpacity_->setObjectName(QStringLiteral("pictureOpacity"));
    SetRange(pictureOpacity_, Field("opacity").range);
    pictureOpacity_->setSuffix(QStringLiteral(" %"));
    pictureForm->addRow(tr("不透明度："), pictureOpacity_);
    rotateFlip_ = new QComboBox();
    rotateFlip_->setObjectName(QStringLiteral("rotateFlip"));
    // The eight turn and mirror codes in their order.
    rotateFlip_->addItems({tr("不旋转"), tr("顺时针 90°"), tr("180°"), tr("顺时针 270°"),
                           tr("水平镜像"), tr("顺时针 90° 并水平镜像"), tr("垂直镜像"),
                           tr("顺时针 270° 并水平镜像")});
    pictureForm->addRow(tr("旋转："), rotateFlip_);
    tabs_->addTab(picturePage, tr("图片水印"));

    // ---- Where the mark goes, for both.
    auto* placeBox = new QGroupBox(tr("位置"));
    auto* placeLayout = new QGridLayout(placeBox);
    anchors_ = new QButtonGroup(this);
    anchors_->setExclusive(true);
    // The anchors clockwise from the top-left corner, the centre last.
    const struct {
        int mode, row, column;
        const char* arrow;
        QString tip;
    } grid[] = {{1, 0, 0, "↖", tr("左上角")}, {2, 0, 1, "↑", tr("上边中间")},
                {3, 0, 2, "↗", tr("右上角")}, {4, 1, 2, "→", tr("右边中间")},
                {5, 2, 2, "↘", tr("右下角")}, {6, 2, 1, "↓", tr("下边中间")},
                {7, 2, 0, "↙", tr("左下角")}, {8, 1, 0, "←", tr("左边中间")},
                {9, 1, 1, "•", tr("正中")}};
    for (const auto& cell : grid) {
        auto* button = new QToolButton();
        button->setObjectName(QStringLiteral("anchor%1").arg(cell.mode));
        button->setText(QString::fromUtf8(cell.arrow));
        button->setCheckable(true);
        // Fixed size keeps the nine arrows a square grid whatever their glyph widths.
        button->setFixedSize(32, 28);
        button->setToolTip(cell.tip);
        anchors_->addButton(button, cell.mode);
        placeLayout->addWidget(button, cell.row, cell.column);
    }
    auto* given = new QRadioButton(tr("自由 (x, y)"));
    given->setObjectName(QStringLiteral("anchor0"));
    // The free position and random choices join the same exclusive group, so exactly one of the
    // eleven modes can be checked at a time.
    anchors_->addButton(given, PlacementGiven);
    auto* random = new QRadioButton(tr("随机"));
    random->setObjectName(QStringLiteral("anchor10"));
    anchors_->addButton(random, PlacementRandom);
    x_ = new QSpinBox();
    x_->setObjectName(QStringLiteral("x"));
    y_ = new QSpinBox();
    y_->setObjectName(QStringLiteral("y"));
    // The x and y ranges come from the command-line fields, for the free position.
    SetRange(x_, Field("x").range);
    SetRange(y_, Field("y").range);
    auto* givenRow = new QHBoxLayout();
    givenRow->addWidget(given);
    givenRow->addWidget(x_);
    givenRow->addWidget(y_);
    // The free position, random and margin rows fill columns 3–5, to the right of the 3×3 arrow
    // grid.
    placeLayout->addLayout(givenRow, 0, 3, 1, 3);
    placeLayout->addWidget(random, 1, 3, 1, 3);
    auto* marginRow = new QHBoxLayout();
    margin_ = new QDoubleSpinBox();
    margin_->setObjectName(QStringLiteral("margin"));
    margin_->setDecimals(1);
    marginUnit_ = new QComboBox();
    marginUnit_->setObjectName(QStringLiteral("marginUnit"));
    marginUnit_->addItem(tr("像素"));
    marginUnit_->addItem(tr("% 图片短边"));
    marginRow->addWidget(new QLabel(tr("边距：")));
    marginRow->addWidget(margin_);
    marginRow->addWidget(marginUnit_);
    placeLayout->addLayout(marginRow, 2, 3, 1, 3);
    auto* tileRow = new QHBoxLayout();
    tile_ = new QCheckBox(tr("平铺"));
    tile_->setObjectName(QStringLiteral("tile"));
    spacing_ = new QDoubleSpinBox();
    spacing_->setObjectName(QStringLiteral("spacing"));
    SetRange(spacing_, Field("spacing").range);
    spacing_->setSuffix(QStringLiteral(" %"));
    angle_ = new QDoubleSpinBox();
    angle_->setObjectName(QStringLiteral("angle"));
    SetRange(angle_, Field("angle").range);
    angle_->setSuffix(QStringLiteral("°"));
    tileRow->addWidget(tile_);
    tileRow->addWidget(new QLabel(tr("间距：")));
    tileRow->addWidget(spacing_);
    tileRow->addWidget(new QLabel(tr("角度：")));
    tileRow->addWidget(angle_);
    // Tiling spans all six columns below the grid; spacing is only enabled while tiling is ticked
    // (UpdateEnabled).
    placeLayout->addLayout(tileRow, 3, 0, 1, 6);
    left->addWidget(placeBox);

    auto* buttons = new QDialogButtonBox();
    // The ResetRole buttons stay apart from Accept and Reject, so pressing them never closes the
    // dialog.
    QPushButton* defaults = buttons->addButton(tr("恢复默认"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("defaults"));
    // The same job for the command line, for scripts and servers.
    copyCommand_ = buttons->addButton(tr("复制为命令"), QDialogButtonBox::ResetRole);
    copyCommand_->setObjectName(QStringLiteral("copyCommand"));
    copyCommand_->setToolTip(
        tr("把这些设置写成 zandolex-cli 命令复制到剪贴板，在后面加上要处理的图片"));
    // Kept in ok_ so CheckOutputChoices can disable it while a name or field text is unusable.
    QPushButton* ok = buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok_ = ok;
    QPushButton* cancel = buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    left->addWidget(buttons);

    // ---- The preview.
    auto* right = new QVBoxLayout();
    outer->addLayout(right);
    auto* sourceRow = new QHBoxLayout();
    sourceRow->addWidget(new QLabel(tr("预览：")));
    previewSource_ = new QComboBox();
    previewSource_->setObjectName(QStringLiteral("previewSource"));
    // The sample entry exists only when no file is listed. Its empty data is what StartRender and
    // RenderPreview treat as "use the sample".
    if (listed_.isEmpty()) previewSource_->addItem(tr("示例图片"), QString());
    // Each listed file shows its name; its full path is the item data, and its index gives the row
    // number for the fields.
    for (const QString& path : listed_) previewSource_->addItem(QFileInfo(path).fileName(), path);
    sourceRow->addWidget(previewSource_, 1);
    // One picture pixel per screen pixel around the mark, so a margin of a few pixels on a
    // large photo can be judged.
    zoom_ = new QCheckBox(tr("100 %"));
    zoom_->setObjectName(QStringLiteral("zoom"));
    zoom_->setToolTip(tr("按原尺寸显示水印周围"));
    sourceRow->addWidget(zoom_);
    right->addLayout(sourceRow);
    preview_ = new QLabel();
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setFixedSize(kPreviewBox);
    preview_->setAlignment(Qt::AlignCenter);
    // A mid grey backdrop, so both light and dark marks and transparent edges stand out.
    preview_->setStyleSheet(QStringLiteral("QLabel { background: #606060; }"));
    right->addWidget(preview_);

    // ---- How outputs are written.
    auto* outputBox = new QGroupBox(tr("输出"));
    outputBox->setObjectName(QStringLiteral("outputBox"));
    auto* outputGrid = new QGridLayout(outputBox);
    format_ = new QComboBox();
    format_->setObjectName(QStringLiteral("format"));
    // The window's own output first: what it wrote before any choice was made.
    format_->addItem(tr("PNG 数据，扩展名 .jpg（默认）"), QString());
    format_->addItem(QStringLiteral("PNG"), QStringLiteral("png"));
    format_->addItem(QStringLiteral("JPEG"), QStringLiteral("jpeg"));
    format_->addItem(QStringLiteral("WebP"), QStringLiteral("webp"));
    quality_ = new QSpinBox();
    quality_->setObjectName(QStringLiteral("quality"));
    // Quality keeps the field's integer bounds; it is enabled only for JPEG and WebP.
    quality_->setRange(static_cast<int>(Field("quality").range.min),
                       static_cast<int>(Field("quality").range.max));
    background_ = new QPushButton();
    background_->setObjectName(QStringLiteral("background"));
    background_->setToolTip(tr("JPEG 中透明部分下面的颜色"));
    auto* formatRow = new QHBoxLayout();
    formatRow->addWidget(format_, 1);
    formatRow->addWidget(new QLabel(tr("质量：")));
    formatRow->addWidget(quality_);
    formatRow->addWidget(new QLabel(tr("背景：")));
    formatRow->addWidget(background_);
    outputGrid->addWidget(new QLabel(tr("格式：")), 0, 0);
    outputGrid->addLayout(formatRow, 0, 1);
    // Smaller pictures for the web; 0 leaves a side free.
    maxWidth_ = new QSpinBox();
    maxWidth_->setObjectName(QStringLiteral("maxWidth"));
    maxHeight_ = new QSpinBox();
    maxHeight_->setObjectName(QStringLiteral("maxHeight"));
    for (QSpinBox* side : {maxWidth_, maxHeight_}) {
        // Each side runs from 0 to the field's maximum; at 0 the box shows its special text "不限"
        // instead of "0 px".
        side->setRange(0, static_cast<int>(Field("max-size").range.max));
        side->setSpecialValueText(tr("不限"));
        side->setSuffix(QStringLiteral(" px"));
    }
    auto* sizeLimitRow = new QHBoxLayout();
    sizeLimitRow->addWidget(maxWidth_, 1);
    sizeLimitRow->addWidget(new QLabel(QStringLiteral("×")));
    sizeLimitRow->addWidget(maxHeight_, 1);
    sizeLimitRow->addWidget(new QLabel(tr("以内（只缩小，不放大）")));
    keepMetadata_ = new QCheckBox(tr("保留元数据（EXIF、XMP、IPTC）"));
    keepMetadata_->setObjectName(QStringLiteral("keepMetadata"));
    stripGps_ = new QCheckBox(tr("去掉位置信息"));
    stripGps_->setObjectName(QStringLiteral("stripGps"));
    auto* metadataRow = new QHBoxLayout();
    metadataRow->addWidget(keepMetadata_);
    metadataRow->addWidget(stripGps_);
    metadataRow->addStretch(1);
    outputGrid->addLayout(metadataRow, 2, 1);
    outputGrid->addWidget(new QLabel(tr("尺寸：")), 1, 0);
    outputGrid->addLayout(sizeLimitRow, 1, 1);
    outputDir_ = new QLineEdit();
    outputDir_->setObjectName(QStringLiteral("outputDir"));
    outputDir_->setPlaceholderText(tr("默认：“水印生成”文件夹"));
    outputBrowse_ = new QPushButton(tr("选择…"));
    outputBrowse_->setObjectName(QStringLiteral("outputBrowse"));
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(outputDir_, 1);
    folderRow->addWidget(outputBrowse_);
    outputGrid->addWidget(new QLabel(tr("文件夹：")), 3, 0);
    outputGrid->addLayout(folderRow, 3, 1);
    naming_ = new QComboBox();
    naming_->setObjectName(QStringLiteral("naming"));
    naming_->addItems({tr("原文件名"), tr("加后缀"), tr("模板")});
    nameText_ = new QLineEdit();
    nameText_->setObjectName(QStringLiteral("nameText"));
    nameText_->setToolTip(
        tr("模板中可用：{name} 原文件名，{ext} 原扩展名，{parent} 所在文件夹名，{n} 序号"));
    conflict_ = new QComboBox();
    conflict_->setObjectName(QStringLiteral("onConflict"));
    // The policies in the table's order, each under its own words.
    for (const std::string_view policy : Field("on-conflict").choices) {
        const QString name =
            QString::fromUtf8(policy.data(), static_cast<qsizetype>(policy.size()));
        conflict_->addItem(policy == "skip"     ? tr("跳过")
                           : policy == "rename" ? tr("另起新名")
                                                : tr("覆盖"),
                           name);
    }
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(naming_);
    nameRow->addWidget(nameText_, 1);
    nameRow->addWidget(new QLabel(tr("重名时：")));
    nameRow->addWidget(conflict_);
    outputGrid->addWidget(new QLabel(tr("文件名：")), 4, 0);
    outputGrid->addLayout(nameRow, 4, 1);
    outputNote_ = new QLabel();
    outputNote_->setObjectName(QStringLiteral("outputNote"));
    outputNote_->setWordWrap(true);
    outputNote_->setVisible(false);
    outputGrid->addWidget(outputNote_, 5, 1);
    right->addWidget(outputBox);
    right->addStretch(1);

    // Every change redraws the preview.
    const auto changed = [this] { Changed(); };
    connect(textEdit_, &QPlainTextEdit::textChanged, changed);
    connect(pathEdit_, &QLineEdit::textChanged, changed);
    // The output's choices change the file, not the preview: only what they enable changes.
    const auto outputChanged = [this] {
        if (!loading_) UpdateEnabled();
    };
    for (QComboBox* combo : {format_, naming_, conflict_})
        connect(combo, &QComboBox::currentIndexChanged, outputChanged);
    for (QLineEdit* edit : {outputDir_, nameText_})
        connect(edit, &QLineEdit::textChanged, outputChanged);
    connect(keepMetadata_, &QCheckBox::toggled, outputChanged);
    // The size changes the picture the mark is drawn on: the preview follows.
    for (QSpinBox* side : {maxWidth_, maxHeight_}) connect(side, &QSpinBox::valueChanged, changed);
    connect(background_, &QPushButton::clicked, this, [this] { ChooseBackground(); });
    connect(outputBrowse_, &QPushButton::clicked, this, [this] { ChooseOutputFolder(); });
    connect(copyCommand_, &QPushButton::clicked, this, [this] { CopyCommand(); });
    connect(presetLoad_, &QPushButton::clicked, this, [this] { LoadPreset(); });
    connect(presetSave_, &QPushButton::clicked, this, [this] { SavePreset(); });
    connect(presetRename_, &QPushButton::clicked, this, [this] { RenamePreset(); });
    connect(presetDelete_, &QPushButton::clicked, this, [this] { DeletePreset(); });
    // Filled once while building; the load, rename and delete buttons are enabled only when a
    // preset exists.
    ListPresets();
    for (QComboBox* combo :
         {face_, textSizeUnit_, pictureSizeUnit_, rotateFlip_, marginUnit_, previewSource_}) {
        connect(combo, &QComboBox::currentIndexChanged, changed);
    }
    for (QDoubleSpinBox* spin :
         {textSize_, outlineWidth_, shadowOffset_, pictureSize_, spacing_, angle_, margin_}) {
        connect(spin, &QDoubleSpinBox::valueChanged, changed);
    }
    for (QSpinBox* spin : {textOpacity_, pictureOpacity_, x_, y_}) {
        connect(spin, &QSpinBox::valueChanged, changed);
    }
    for (QCheckBox* box : {fields_, bold_, italic_, underline_, outline_, shadow_, tile_, zoom_}) {
        connect(box, &QCheckBox::toggled, changed);
    }
    // idToggled fires both for the button turned off and the one turned on; reacting only to the
    // one turned on handles one change once.
    connect(anchors_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) Changed();
    });
    connect(tabs_, &QTabWidget::currentChanged, changed);
    // A size unit keeps its own range: pixels up to a large font, a share up to the whole side.
    // A new unit starts from a value that suits it, not from the old number.
    connect(textSizeUnit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
        SetLengthRange(textSize_, Field("size"), unit == 1);
        if (!loading_) textSize_->setValue(unit == 0 ? TextLook{}.emSize : 5);
    });
    connect(pictureSizeUnit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
        // The picture size keeps its number across a unit change; only its range switches between
        // the scale and width fields.
        SetRange(pictureSize_, Field(unit == 0 ? "scale" : "width").range);
    });
    connect(marginUnit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
        SetLengthRange(margin_, Field("margin"), unit == 1);
        if (!loading_) margin_->setValue(unit == 0 ? MarkPlacement{}.margin.value : 2);
    });
    connect(colour_, &QPushButton::clicked, this, [this] { ChooseColour(); });
    connect(outlineColour_, &QPushButton::clicked, this, [this] { ChooseOutlineColour(); });
    connect(browse_, &QPushButton::clicked, this, [this] { ChooseWatermarkFile(); });
    // Resets the look and the output choices to their defaults; the kind, the text and the
    // watermark path come through from the current form.
    connect(defaults, &QPushButton::clicked, this, [this] {
        MarkChoice choice = Choice();
        choice.look = MarkOptions{};
        choice.output = JobSettings{};
        SetChoice(choice);
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void MarkSettingsDialog::SetChoice(const MarkChoice& choice) {
    // While loading_ is set, the widgets' change signals are ignored by Changed and the output
    // handler, and the unit handlers keep their values. UpdateEnabled and Changed then run once at
    // the end.
    loading_ = true;
    const MarkOptions& look = choice.look;
    // Index 0 is the text tab and 1 the picture tab; Choice reads the kind back from the same
    // indices.
    tabs_->setCurrentIndex(choice.kind == MarkKind::Text ? 0 : 1);
    textEdit_->setText(choice.text);
    pathEdit_->setText(choice.watermarkPath);

    const TextLook& t = look.text;
    const QString face = QString::fromStdString(t.face);
    // A face that is not installed is still offered, so a stored choice is never changed.
    if (face_->findText(face) < 0) face_->insertItem(0, face);
    face_->setCurrentIndex(face_->findText(face));
    // A share above 0 wins over the pixel size. Choice writes a share only while the unit is the
    // share.
    const bool sizeShare = t.sizePercent > 0;
    textSizeUnit_->setCurrentIndex(sizeShare ? 1 : 0);
    // The range is set before the value, so a stored share such as 5 is not clamped by the
    // previous unit's range.
    SetLengthRange(textSize_, Field("size"), sizeShare);
    textSize_->setValue(sizeShare ? t.sizePercent : t.emSize);
    // The swatch holds the colour at full alpha; the text's alpha goes to the opacity box as a
    // percent.
    colourArgb_ = LookColourToArgb(t.colour, 255);
    ShowColour();
    textOpacity_->setValue(PercentOfAlpha(t.alpha));
    fields_->setChecked(t.fields);
    // The style is a bit set: 1 bold, 2 italic, 4 underline. Choice rebuilds only those three
    // bits.
    bold_->setChecked(t.style & 1);
    italic_->setChecked(t.style & 2);
    underline_->setChecked(t.style & 4);
    outline_->setChecked(t.outline.has_value());
    // Without an outline the width and colour show the Outline defaults, so ticking the box starts
    // from them.
    outlineWidth_->setValue(t.outline ? t.outline->width : Outline{}.width);
    outlineArgb_ = t.outline ? t.outline->argb : Outline{}.argb;
    // Drawn again once outlineArgb_ is set, so the outline swatch shows the stored colour as well.
    ShowColour();
    shadow_->setChecked(t.shadow.has_value());
    shadowOffset_->setValue(t.shadow ? t.shadow->offset : Shadow{}.offset);

    const PictureLook& p = look.picture;
    const bool widthShare = p.widthPercent > 0;
    pictureSizeUnit_->setCurrentIndex(widthShare ? 1 : 0);
    // The range is switched to the stored unit's field before the value is set, for the same
    // reason as the text size.
    SetRange(pictureSize_, Field(widthShare ? "width" : "scale").range);
    pictureSize_->setValue(widthShare ? p.widthPercent : p.scalePercent);
    // Values outside 0–100 are clamped for display; Choice writes whatever the box then holds.
    pictureOpacity_->setValue(std::clamp(p.opacityPercent, 0, 100));
    rotateFlip_->setCurrentIndex(std::clamp(p.rotateFlip, 0, 7));

    const MarkPlacement& place = look.place;
    // A mode with no button leaves the group's previous check as it was.
    if (QAbstractButton* anchor = anchors_->button(place.mode)) anchor->setChecked(true);
    x_->setValue(place.x);
    y_->setValue(place.y);
    marginUnit_->setCurrentIndex(place.margin.percent ? 1 : 0);
    SetLengthRange(margin_, Field("margin"), place.margin.percent);
    margin_->setValue(place.margin.value);
    tile_->setChecked(place.tile);
    spacing_->setValue(place.spacingPercent);
    angle_->setValue(place.angle);

    const JobSettings& out = choice.output;
    // An output format that matches no item falls back to the default PNG-data item.
    format_->setCurrentIndex(std::max(0, format_->findData(FieldText("format", out))));
    quality_->setValue(out.output.quality);
    backgroundArgb_ = out.output.background;
    ShowBackground();
    // Negative limits show as 0, which the boxes present as no limit.
    maxWidth_->setValue(std::max(0, out.output.maxWidth));
    maxHeight_->setValue(std::max(0, out.output.maxHeight));
    keepMetadata_->setChecked(out.output.keepMetadata);
    stripGps_->setChecked(out.output.stripGps);
    outputDir_->setText(QString::fromStdString(out.outputDir));
    const bool byTemplate = !out.naming.nameTemplate.empty();
    // A template wins over a suffix: a non-empty template selects index 2, else a non-empty suffix
    // selects 1, else 0 for the original name.
    naming_->setCurrentIndex(byTemplate ? 2 : out.naming.suffix.empty() ? 0 : 1);
    nameText_->setText(
        QString::fromStdString(byTemplate ? out.naming.nameTemplate : out.naming.suffix));
    conflict_->setCurrentIndex(std::max(0, conflict_->findData(FieldText("on-conflict", out))));
    // start_ is what Choice builds on, so after a preset load or a reset, values the form does not
    // show come from the new choice.
    start_ = choice;
    loading_ = false;
    UpdateEnabled();
    // Runs after loading_ is cleared, so one refresh and one scheduled render cover everything
    // that was loaded.
    Changed();
}

MarkChoice MarkSettingsDialog::Choice() const {
    MarkChoice choice;
    // What the dialog does not show is kept as it came.
    choice.look = start_.look;
    choice.kind = tabs_->currentIndex() == 0 ? MarkKind::Text : MarkKind::Picture;
    choice.text = textEdit_->text();
    choice.watermarkPath = pathEdit_->text();
    MarkOptions& look = choice.look;

    TextLook& t = look.text;
    t.face = face_->currentText().toStdString();
    // In pixels the size is rounded to a whole number and the share is cleared: 24.6 becomes 25.
    // With a share, emSize keeps the value it came with.
    if (textSizeUnit_->currentIndex() == 0) {
        t.emSize = static_cast<std::int32_t>(std::lround(textSize_->value()));
        t.sizePercent = 0;
    } else {
        t.sizePercent = textSize_->value();
    }
    t.colour = ArgbToLookColour(colourArgb_);
    // An opacity left as it was keeps the exact alpha it came with.
    if (textOpacity_->value() != PercentOfAlpha(start_.look.text.alpha)) {
        t.alpha = AlphaOfPercent(textOpacity_->value());
    }
    t.fields = fields_->isChecked();
    // Bits above the lowest three come unchanged from the starting look.
    t.style = (t.style & ~7) | (bold_->isChecked() ? 1 : 0) | (italic_->isChecked() ? 2 : 0) |
              (underline_->isChecked() ? 4 : 0);
    t.outline.reset();
    if (outline_->isChecked()) {
        // Other outline fields come from the starting outline, or from the defaults when there was
        // none; the width and colour come from the form.
        t.outline = start_.look.text.outline.value_or(Outline{});
        t.outline->width = outlineWidth_->value();
        t.outline->argb = outlineArgb_;
    }
    t.shadow.reset();
    if (shadow_->isChecked()) {
        // Likewise, only the shadow's offset comes from the form; its other fields come from the
        // start or the defaults.
        t.shadow = start_.look.text.shadow.value_or(Shadow{});
        t.shadow->offset = shadowOffset_->value();
    }

    PictureLook& p = look.picture;
    if (pictureSizeUnit_->currentIndex() == 0) {
        // The scale is stored as a whole percent, rounded, and the width share is cleared.
        p.scalePercent = static_cast<std::int32_t>(std::lround(pictureSize_->value()));
        p.widthPercent = 0;
    } else {
        p.widthPercent = pictureSize_->value();
    }
    p.opacityPercent = pictureOpacity_->value();
    p.rotateFlip = rotateFlip_->currentIndex();

    MarkPlacement& place = look.place;
    // checkedId is -1 when no button is checked; that case is stored as the free position.
    place.mode = anchors_->checkedId() < 0 ? PlacementGiven : anchors_->checkedId();
    place.x = x_->value();
    place.y = y_->value();
    // The second unit item means a share of the short side, so index 1 sets the Length's percent
    // flag.
    place.margin = Length{margin_->value(), marginUnit_->currentIndex() == 1};
    place.tile = tile_->isChecked();
    place.spacingPercent = spacing_->value();
    place.angle = angle_->value();

    JobSettings& out = choice.output;
    const QString format = format_->currentData().toString();
    if (format.isEmpty()) {
        // The default item writes the default format directly, since it has no command-line
        // spelling.
        out.output.format = OutputOptions{}.format;
    } else {
        SetField(out, "format", format);
    }
    out.output.quality = quality_->value();
    out.output.background = backgroundArgb_;
    out.output.maxWidth = maxWidth_->value();
    out.output.maxHeight = maxHeight_->value();
    out.output.keepMetadata = keepMetadata_->isChecked();
    out.output.stripGps = stripGps_->isChecked();
    out.outputDir = outputDir_->text().toStdString();
    // A name that cannot be used is left out; the dialog does not close with it (UpdateEnabled).
    out.naming = OutputNaming{};
    if (naming_->currentIndex() == 1) SetField(out, "suffix", nameText_->text());
    if (naming_->currentIndex() == 2) SetField(out, "name", nameText_->text());
    // The conflict policy is always written, from the item data that holds the field's own
    // spelling.
    SetField(out, "on-conflict", conflict_->currentData().toString());
    return choice;
}

void MarkSettingsDialog::UpdateEnabled() {
    const bool given = anchors_->checkedId() == PlacementGiven;
    x_->setEnabled(given);
    y_->setEnabled(given);
    outlineWidth_->setEnabled(outline_->isChecked());
    outlineColour_->setEnabled(outline_->isChecked());
    // Also runs on every form change, so the note follows the chosen face.
    ShowFaceNote();
    shadowOffset_->setEnabled(shadow_->isChecked());
    spacing_->setEnabled(tile_->isChecked());
    const QString format = format_->currentData().toString();
    // Quality applies only to JPEG and WebP, the background only to JPEG; the default item and PNG
    // disable both.
    quality_->setEnabled(format == QLatin1String("jpeg") || format == QLatin1String("webp"));
    background_->setEnabled(format == QLatin1String("jpeg"));
    // Stripping GPS only means something while metadata is kept.
    stripGps_->setEnabled(keepMetadata_->isChecked());
    nameText_->setEnabled(naming_->currentIndex() != 0);
    nameText_->setPlaceholderText(naming_->currentIndex() == 2 ? QStringLiteral("{name}_{n}")
                                                               : QStringLiteral("_wm"));
    // CheckOutputChoices sets ok_'s enabled state, which the copy button reads next, so this order
    // is needed.
    CheckOutputChoices();
    // The line needs the text or the watermark picture the run would draw.
    const bool text = tabs_->currentIndex() == 0;
    // The command is offered only when OK could close the dialog and the current tab has its text
    // or its watermark path.
    copyCommand_->setEnabled(ok_->isEnabled() &&
                             !(text ? textEdit_->text() : pathEdit_->text()).isEmpty());
}

void MarkSettingsDialog::CheckOutputChoices() {
    QString problem;
    const int naming = naming_->currentIndex();
    if (naming != 0) {
        const Utf8Text name = nameText_->text().toStdString();
        // The naming rules decide; the note says why in the window's words.
        const Utf8Text reason = naming == 1 ? CheckSuffix(name) : CheckNameTemplate(name);
        // Problems are tested in order: an empty name first, then a slash, then the naming rules,
        // so only the first one found is shown.
        if (name.empty()) {
            problem = naming == 1 ? tr("请填写后缀") : tr("请填写模板");
        } else if (name.find('/') != Utf8Text::npos) {
            problem = tr("文件名里不能有“/”：输出都放在输出文件夹里");
        } else if (!reason.empty()) {
            problem = tr("模板只认识 {name}、{ext}、{n} 和 {parent}");
        }
    }
    outputNote_->setText(problem);
    outputNote_->setVisible(!problem.isEmpty());
    // A text with fields that the run would refuse: the command line says it is a usage error,
    // the window says so before the run.
    QString fieldsProblem;
    // Fields are only checked on the text tab with the box ticked; without it, braces are drawn as
    // typed.
    if (tabs_->currentIndex() == 0 && fields_->isChecked() &&
        !CheckFieldText(textEdit_->text().toStdString()).empty()) {
        fieldsProblem = tr("有不认识的字段或落单的花括号（花括号本身写作 {{ 和 }}）");
    }
    fieldsNote_->setText(fieldsProblem);
    fieldsNote_->setVisible(!fieldsProblem.isEmpty());
    // OK stays disabled while either note is showing, so the dialog cannot be accepted with a name
    // or a field text the run would refuse.
    ok_->setEnabled(problem.isEmpty() && fieldsProblem.isEmpty());
}

void MarkSettingsDialog::ChooseOutputFolder() {
    // Opens at the current folder, or at home when none is set. Cancelling returns an empty string
    // and leaves the field unchanged.
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("选择输出文件夹"),
        outputDir_->text().isEmpty() ? QDir::homePath() : outputDir_->text());
    if (folder.isEmpty()) return;
    outputDir_->setText(folder);
}

void MarkSettingsDialog::ShowBackground() {
    // The swatch always shows the colour as opaque.
    const QColor colour = QColor::fromRgb(backgroundArgb_ | 0xFF000000);
    background_->setText(colour.name());
    // The text is white on dark colours and black on light ones. When the button is disabled (not
    // JPEG) it takes the palette's disabled colours, so it greys out like the controls beside it.
    background_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(colour.name(),
                 colour.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black"),
                 palette().color(QPalette::Disabled, QPalette::Button).name(),
                 palette().color(QPalette::Disabled, QPalette::ButtonText).name()));
}

void MarkSettingsDialog::ChooseBackground() {
    const QColor chosen = QColorDialog::getColor(QColor::fromRgb(backgroundArgb_ | 0xFF000000),
                                                 this, tr("JPEG 背景颜色"));
    if (!chosen.isValid()) return;
    // Stored with full alpha, as a JPEG background has no transparency.
    backgroundArgb_ = chosen.rgb() | 0xFF000000u;
    ShowBackground();
}

void MarkSettingsDialog::CopyCommand() {
    // Built from the form as it stands, including unsaved changes, through the same JobSettings a
    // preset would hold.
    const std::string line = CommandLineOf(JobOf(Choice()));
    QGuiApplication::clipboard()->setText(QString::fromStdString(line));
    copyCommand_->setText(tr("已复制"));
    // The button is the timer's context: if the dialog is gone before the 1.5 s, the label reset
    // does not run.
    QTimer::singleShot(1500, copyCommand_,
                       [button = copyCommand_] { button->setText(tr("复制为命令")); });
}

void MarkSettingsDialog::Changed() {
    // Signals raised while SetChoice fills the form are ignored; SetChoice calls this once itself
    // at the end.
    if (loading_) return;
    UpdateEnabled();
    debounce_.start();
}

bool MarkSettingsDialog::PreviewSettled() const {
    // True only when nothing is waiting: no debounce pending, no render running and no rerun
    // queued. The picture shown then matches the form.
    return !debounce_.isActive() && !watcher_.isRunning() && !renderAgain_;
}

QSize MarkSettingsDialog::PreviewBox() const {
    return kPreviewBox;
}

void MarkSettingsDialog::StartRender() {
    // One render at a time; values changed meanwhile are drawn when it ends, and its stale
    // picture is never shown.
    if (watcher_.isRunning()) {
        // The running render finishes, and RenderDone starts the next one with the latest values.
        renderAgain_ = true;
        return;
    }
    renderAgain_ = false;
    const QString source = previewSource_->currentData().toString();
    // The fields as the run would fill them for this row of the list; none for the sample.
    const FileFacts file =
        source.isEmpty()
            ? FileFacts{}
            : FileFactsFor(source.toStdString(),
                           static_cast<std::size_t>(previewSource_->currentIndex()) + 1,
                           static_cast<std::size_t>(listed_.size()));
    // Drawn for the screen's pixels, so a high-density screen shows it sharp.
    const qreal ratio = devicePixelRatioF();
    // The box is scaled to device pixels, e.g. 640×440 at a ratio of 1.5 becomes 960×660.
    const QSize box = (QSizeF(kPreviewBox) * ratio).toSize();
    watcher_.setFuture(QtConcurrent::run(
        [source, choice = Choice(), box, ratio, actual = zoom_->isChecked(), file] {
            QImage image = RenderPreview(source, choice, box, actual, file);
            // With the ratio set, the label draws the picture at its logical size.
            image.setDevicePixelRatio(ratio);
            return image;
        }));
}

void MarkSettingsDialog::RenderDone() {
    // A result is stale when a rerun is queued or new edits are still waiting. If the debounce is
    // still active, its timeout starts the next render; otherwise the rerun starts here.
    if (renderAgain_ || debounce_.isActive()) {
        if (!debounce_.isActive()) StartRender();
        return;
    }
    // Kept, so the picture last shown can be read back after the label has taken its pixmap.
    previewShown_ = watcher_.result();
    // Counts the renders actually shown; stale ones are not counted.
    ++previewsDrawn_;
    if (previewShown_.isNull()) {
        preview_->setPixmap(QPixmap());
        // Say what is missing: an empty box is the common reason.
        const MarkChoice choice = Choice();
        // An empty text or path is checked first, since it is the common reason; any other null
        // result gets the general message.
        if (choice.kind == MarkKind::Text && choice.text.isEmpty()) {
            preview_->setText(tr("输入内容后显示预览"));
        } else if (choice.kind == MarkKind::Picture && choice.watermarkPath.isEmpty()) {
            preview_->setText(tr("选择水印图片后显示预览"));
        } else {
            preview_->setText(tr("没有可显示的结果"));
        }
    } else {
        // The text is cleared first, so the label shows the pixmap and no leftover message.
        preview_->setText(QString());
        preview_->setPixmap(QPixmap::fromImage(previewShown_));
    }
}

void MarkSettingsDialog::ShowColour() {
    // Drawn opaque, with the same light-or-dark text rule as the background swatch.
    const QColor colour = QColor::fromRgb(colourArgb_ | 0xFF000000);
    colour_->setText(colour.name());
    colour_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                               .arg(colour.name(), colour.lightness() < 128
                                                       ? QStringLiteral("white")
                                                       : QStringLiteral("black")));
    // While the outline is off its colour is shown greyed like the width beside it, not as a
    // live swatch.
    const QColor outline = QColor::fromRgba(outlineArgb_);
    outlineColour_->setText(outline.name());
    outlineColour_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(QColor::fromRgb(outlineArgb_ | 0xFF000000).name(),
                 outline.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black"),
                 palette().color(QPalette::Disabled, QPalette::Button).name(),
                 palette().color(QPalette::Disabled, QPalette::ButtonText).name()));
}

void MarkSettingsDialog::ChooseOutlineColour() {
    // The outline's colour dialog offers alpha, since its transparency has no separate control;
    // the text's colour has its own opacity box.
    const QColor chosen = QColorDialog::getColor(QColor::fromRgba(outlineArgb_), this,
                                                 tr("描边颜色"), QColorDialog::ShowAlphaChannel);
    if (!chosen.isValid()) return;
    // Stored with its alpha, which RenderWithLook passes on through the look.
    outlineArgb_ = chosen.rgba();
    ShowColour();
    // Changed is called here because choosing a colour changes no widget value that would trigger
    // it.
    Changed();
}

void MarkSettingsDialog::ShowFaceNote() {
    const QString named = face_->currentText();
    QString drawn;
    if (!named.isEmpty()) {
        // Each name is resolved once and cached in faceMatches_, because this runs on every
        // change.
        const auto known = faceMatches_.find(named);
        drawn = known != faceMatches_.end()
                    ? known.value()
                    : faceMatches_
                          .insert(named,
                                  QString::fromStdString(ResolvedFontFamily(named.toStdString())))
                          .value();
    }
    // The note is hidden when no face is named, or when the face drawn matches the named one
    // regardless of case.
    if (named.isEmpty() || drawn.compare(named, Qt::CaseInsensitive) == 0) {
        faceNote_->setVisible(false);
        return;
    }
    // An empty result means there is no substitute at all, and the note says the run will produce
    // no file.
    faceNote_->setText(drawn.isEmpty()
                           ? tr("没有安装“%1”，也没有替代字体：运行不会生成文件").arg(named)
                           : tr("没有安装“%1”，绘制时使用“%2”").arg(named, drawn));
    faceNote_->setVisible(true);
}

void MarkSettingsDialog::ChooseColour() {
    const QColor chosen =
        QColorDialog::getColor(QColor::fromRgb(colourArgb_ | 0xFF000000), this, tr("文字颜色"));
    if (!chosen.isValid()) return;
    // chosen.rgb() carries a full alpha byte, which ArgbToLookColour drops.
    colourArgb_ = chosen.rgb();
    ShowColour();
    Changed();
}

void MarkSettingsDialog::ChooseWatermarkFile() {
    // Starts in the folder of the current path. QFileInfo with an empty path gives the working
    // directory.
    const QString path = QFileDialog::getOpenFileName(
        this, tr("选择水印图片"), QFileInfo(pathEdit_->text()).absolutePath(),
        tr("图片 (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff *.webp);;所有文件 (*)"));
    if (path.isEmpty()) return;
    pathEdit_->setText(path);
}

void MarkSettingsDialog::ListPresets(const QString& select) {
    // The list is rebuilt from the folder's .ini files, sorted by name, each time it changes.
    presets_->clear();
    const QDir folder(QString::fromStdString(PresetFolder()));
    for (const QFileInfo& file :
         folder.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name))
        presets_->addItem(file.completeBaseName());
    // The box shows its placeholder only while there is no preset at all.
    presets_->setCurrentIndex(select.isEmpty() ? 0 : presets_->findText(select));
    // Load, rename and delete need a preset to act on; save stays enabled.
    const bool any = presets_->count() > 0;
    for (QPushButton* button : {presetLoad_, presetRename_, presetDelete_}) button->setEnabled(any);
}

QString MarkSettingsDialog::ChosenPreset() {
    // Empty while the placeholder shows, which every caller treats as nothing chosen.
    return presets_->currentText();
}

QString MarkSettingsDialog::AskPresetName(const QString& title, const QString& start) {
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, title, tr("预设名称："), QLineEdit::Normal, start, &ok)
            .trimmed();
    // Cancelled or blank input gives an empty name; callers then do nothing.
    if (!ok || name.isEmpty()) return {};
    // A name with a slash or ending in .ini would be read as a path by --preset.
    if (name.contains('/') || name.endsWith(QStringLiteral(".ini")) || name == "." ||
        name == "..") {
        QMessageBox::warning(this, tr("预设"), tr("预设名称不能含有“/”，也不能以 .ini 结尾。"));
        return {};
    }
    return name;
}

void MarkSettingsDialog::LoadPreset() {
    const QString name = ChosenPreset();
    if (name.isEmpty()) return;
    std::string why;
    // PresetPath can refuse a name, giving an empty path with its reason in `why`.
    const Utf8Text path = PresetPath(name.toStdString(), why);
    PresetValues values;
    JobSettings job;
    const MarkChoice current = Choice();
    // A bad preset changes nothing: one message with the file, the key and why.
    if (path.empty() || !ReadPreset(path, values, why) ||
        !JobFromValues(values, current.kind, job, why)) {
        QMessageBox::warning(this, tr("预设"),
                             tr("无法载入预设：%1").arg(QString::fromStdString(why)));
        return;
    }
    // Applied on top of the form's current choice, so the kind and whatever the job does not cover
    // come from the form.
    MarkChoice loaded = WithJob(current, job);
    // A preset without the text or the picture keeps what the boxes hold.
    const auto has = [&values](const char* name) {
        return std::any_of(values.begin(), values.end(),
                           [name](const auto& value) { return value.first == name; });
    };
    // `values` holds the preset's keys, so the text and picture keys are looked up by name there.
    if (!has("text")) loaded.text = current.text;
    if (!has("image")) loaded.watermarkPath = current.watermarkPath;
    SetChoice(loaded);
}

void MarkSettingsDialog::SavePreset() {
    // Offers the selected preset's name, so saving over it takes one confirmation.
    const QString name = AskPresetName(tr("保存预设"), ChosenPreset());
    if (name.isEmpty()) return;
    std::string why;
    const Utf8Text path = PresetPath(name.toStdString(), why);
    // An existing file is only replaced after the user says yes.
    if (QFileInfo::exists(QString::fromStdString(path)) &&
        QMessageBox::question(this, tr("预设"), tr("预设“%1”已存在，要替换它吗？").arg(name)) !=
            QMessageBox::Yes) {
        return;
    }
    // The look and output choices as the command line's --preset NAME reads them back.
    if (!WritePreset(path, ValuesOf(JobOf(Choice())), why)) {
        QMessageBox::warning(this, tr("预设"),
                             tr("无法保存预设：%1").arg(QString::fromStdString(why)));
        return;
    }
    // The new name is selected in the rebuilt list.
    ListPresets(name);
}

void MarkSettingsDialog::RenamePreset() {
    const QString from = ChosenPreset();
    if (from.isEmpty()) return;
    const QString to = AskPresetName(tr("重命名预设"), from);
    // Renaming to the same name does nothing.
    if (to.isEmpty() || to == from) return;
    std::string why;
    const QString fromPath = QString::fromStdString(PresetPath(from.toStdString(), why));
    // Both paths come through PresetPath, so the new name is checked by the same rules as the
    // --preset lookup.
    const QString toPath = QString::fromStdString(PresetPath(to.toStdString(), why));
    // Never over another preset: its look would be lost without a word.
    if (QFileInfo::exists(toPath)) {
        QMessageBox::warning(this, tr("预设"), tr("预设“%1”已存在。").arg(to));
        return;
    }
    if (QFile file(fromPath); !file.rename(toPath)) {
        QMessageBox::warning(this, tr("预设"), tr("无法重命名预设：%1").arg(file.errorString()));
        return;
    }
    // The list is rebuilt with the renamed preset selected.
    ListPresets(to);
}

void MarkSettingsDialog::DeletePreset() {
    const QString name = ChosenPreset();
    if (name.isEmpty()) return;
    // Deleting needs an explicit yes; any other answer leaves the file.
    if (QMessageBox::question(this, tr("预设"), tr("删除预设“%1”？").arg(name)) != QMessageBox::Yes)
        return;
    std::string why;
    if (QFile file(QString::fromStdString(PresetPath(name.toStdString(), why))); !file.remove()) {
        QMessageBox::warning(this, tr("预设"), tr("无法删除预设：%1").arg(file.errorString()));
        return;
    }
    // With no name to select, the first remaining preset is chosen, or the placeholder shows when
    // none is left.
    ListPresets();
}

}  // namespace zx

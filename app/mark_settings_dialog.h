#pragma once
// The dialog in which the user chooses how the mark looks and where it goes, with a preview
// drawn by the renderer the run uses, so what the preview shows is what the run writes.

#include <QCoreApplication>
#include <QDialog>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QTimer>

#include "batch/job_fields.h"
#include "platform/bytes.h"
#include "render/mark_options.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QButtonGroup;

namespace zx {

class MarkTextBox;

// What the dialog edits: the look, which of the two marks, and the two boxes of the window.
struct MarkChoice {
    MarkOptions look;
    MarkKind kind = MarkKind::Text;
    QString text;           // 编辑框1
    QString watermarkPath;  // 编辑框2
    JobSettings output;     // how outputs are written; only its output fields are used
};

// The whole job of a choice: its look, kind, text or picture, and output fields.
JobSettings JobOf(const MarkChoice& choice);

// `choice` with the look, kind, text or picture and output fields of `job`.
MarkChoice WithJob(MarkChoice choice, const JobSettings& job);

// The marked picture as the run would write it for `source`: the text or the watermark
// picture (read from `watermarkPath` as the run reads it) drawn with `look`. Empty when the
// renderer gives nothing, when the text is empty and when the watermark picture cannot be
// used. `file` fills the text's fields when the look asks for them.
ByteBuffer RenderWithLook(const ByteBuffer& source, const MarkChoice& choice,
                          const FileFacts* file = nullptr);

// The preview's picture: the run's output scaled to fit `box`, never enlarged.
QImage ScaleForPreview(const QImage& full, const QSize& box);

// At 100 %: the piece of `full` of the size of `box` centred on `mark` (on the middle when
// `mark` is null), moved inside the picture where the mark is near an edge.
QImage CropAroundMark(const QImage& full, const QRect& mark, const QSize& box);

// A plain grey picture that stands in for a photo when the list is empty.
ByteBuffer NeutralSample();

class MarkSettingsDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(MarkSettingsDialog)

  public:
    // `listed`: the list's pictures, any of which the preview can show.
    MarkSettingsDialog(const MarkChoice& start, const QStringList& listed,
                       QWidget* parent = nullptr);
    ~MarkSettingsDialog() override;

    MarkChoice Choice() const;
    void SetChoice(const MarkChoice& choice);

    // For tests: the preview's last finished picture as shown, and whether a render is still
    // to come for the current values.
    const QImage& PreviewShown() const { return previewShown_; }
    bool PreviewSettled() const;
    QSize PreviewBox() const;
    int PreviewsDrawn() const { return previewsDrawn_; }

  private:
    void Build();
    void Changed();
    void StartRender();
    void RenderDone();
    void ChooseColour();
    void ChooseOutlineColour();
    // Says which face is drawn when the one named in the font box is not installed.
    void ShowFaceNote();
    void ChooseWatermarkFile();
    void ShowColour();
    void UpdateEnabled();
    // The output's choices: the folder chooser, the JPEG background, and whether the name
    // typed is one the outputs can take.
    void ChooseOutputFolder();
    void ChooseBackground();
    void ShowBackground();
    void CheckOutputChoices();
    void CopyCommand();
    // Presets: the files the command line's --preset reads, listed by name.
    void ListPresets(const QString& select = {});
    void LoadPreset();
    void SavePreset();
    void RenamePreset();
    void DeletePreset();
    // The name in the preset box, or "" with a message when there is none.
    QString ChosenPreset();
    // Asks for a preset's name; "" when the user gave none or cancelled.
    QString AskPresetName(const QString& title, const QString& start);

    QStringList listed_;
    MarkChoice start_;
    std::uint32_t colourArgb_ = 0xFF000000;  // text colour, opaque
    std::uint32_t outlineArgb_ = Outline{}.argb;
    QHash<QString, QString> faceMatches_;  // font box name -> the family drawn
    bool loading_ = false;

    QTabWidget* tabs_ = nullptr;
    // Text
    MarkTextBox* textEdit_ = nullptr;
    QLabel* fieldsNote_ = nullptr;  // why a text with fields cannot be drawn
    QComboBox* face_ = nullptr;
    QLabel* faceNote_ = nullptr;
    QDoubleSpinBox* textSize_ = nullptr;
    QComboBox* textSizeUnit_ = nullptr;
    QPushButton* colour_ = nullptr;
    QSpinBox* textOpacity_ = nullptr;
    QCheckBox* fields_ = nullptr;
    QCheckBox* bold_ = nullptr;
    QCheckBox* italic_ = nullptr;
    QCheckBox* underline_ = nullptr;
    QCheckBox* outline_ = nullptr;
    QDoubleSpinBox* outlineWidth_ = nullptr;
    QPushButton* outlineColour_ = nullptr;
    QCheckBox* shadow_ = nullptr;
    QDoubleSpinBox* shadowOffset_ = nullptr;
    // Picture
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browse_ = nullptr;
    QComboBox* pictureSizeUnit_ = nullptr;
    QDoubleSpinBox* pictureSize_ = nullptr;
    QSpinBox* pictureOpacity_ = nullptr;
    QComboBox* rotateFlip_ = nullptr;
    QCheckBox* tile_ = nullptr;
    QDoubleSpinBox* spacing_ = nullptr;
    QDoubleSpinBox* angle_ = nullptr;
    // Position
    QButtonGroup* anchors_ = nullptr;
    QSpinBox* x_ = nullptr;
    QSpinBox* y_ = nullptr;
    QDoubleSpinBox* margin_ = nullptr;
    QComboBox* marginUnit_ = nullptr;
    // Output
    QComboBox* format_ = nullptr;
    QSpinBox* quality_ = nullptr;
    QPushButton* background_ = nullptr;
    std::uint32_t backgroundArgb_ = OutputOptions{}.background;
    QSpinBox* maxWidth_ = nullptr;  // 0: any width
    QSpinBox* maxHeight_ = nullptr;
    QCheckBox* keepMetadata_ = nullptr;
    QCheckBox* stripGps_ = nullptr;
    QLineEdit* outputDir_ = nullptr;
    QPushButton* outputBrowse_ = nullptr;
    QComboBox* naming_ = nullptr;
    QLineEdit* nameText_ = nullptr;
    QComboBox* conflict_ = nullptr;
    QLabel* outputNote_ = nullptr;  // why a name cannot be used
    QPushButton* ok_ = nullptr;
    QPushButton* copyCommand_ = nullptr;
    // Presets
    QComboBox* presets_ = nullptr;
    QPushButton* presetLoad_ = nullptr;
    QPushButton* presetSave_ = nullptr;
    QPushButton* presetRename_ = nullptr;
    QPushButton* presetDelete_ = nullptr;
    // Preview
    QComboBox* previewSource_ = nullptr;
    QCheckBox* zoom_ = nullptr;
    QLabel* preview_ = nullptr;
    QTimer debounce_;
    QFutureWatcher<QImage> watcher_;
    bool renderAgain_ = false;  // values changed while a render was under way
    QImage previewShown_;
    int previewsDrawn_ = 0;
};

}  // namespace zx

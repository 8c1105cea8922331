#pragma once
// The system's one window: the file list, the settings panel and its two "确定" buttons.
// It holds no logic of its own: drops go to the drop intake, clicks to the batch run, and
// the run reads and fills the controls through the window operations.

#include <QDir>
#include <QWidget>
#include <functional>
#include <memory>

#include "batch/window_operations.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace zx {

class FileDropObject;

inline constexpr int kWindowWidth = 854;
inline constexpr int kWindowHeight = 472;

class MainWindow : public QWidget {
  public:
    // Creates the window, hidden, with every control, then runs OnMainWindowCreated.
    MainWindow();
    ~MainWindow() override;

    // The operations through which the batch run and the drop intake use the controls.
    WindowOperations& Operations();

    // True from the moment the window starts closing.
    bool Closed() const { return closed_; }

    QTableWidget* List() const { return list_; }
    // The look the run takes for each row: the stored settings, or the fixed values.
    const MarkOptions& Look() const { return look_; }
    // How the run writes outputs: the stored choices, or the window's own PNG data as ".jpg".
    const JobSettings& OutputChoices() const { return output_; }
    FileDropObject* DropObject() const { return dropObject_; }

    // Opens a folder in the desktop's file manager; false when nothing could open it.
    using FolderOpener = std::function<bool(const QString& folder)>;
    // Tests put their own opener here so that no file manager starts.
    void SetFolderOpener(FolderOpener opener) { folderOpener_ = std::move(opener); }

    // "添加图片…" (Ctrl+O) and "添加文件夹…": the file chooser, then rows as for a drop.
    void AddPictures();
    void AddFolder();

    // What the list's context menu and the Delete key do.
    void RemoveSelectedRows();
    void ClearList();
    // The folder that holds the file of `row`.
    void OpenContainingFolder(int row);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class MainWindowOperations;

    void BuildControls();
    void FitClientToFrame();
    // Colours that follow the desktop's palette; on the default light palette they are the
    // window's classic black on white and grey.
    void ApplyPaletteColours();
    void ShowListMenu(const QPoint& atViewport);
    void OpenFolder(const QString& folder);
    // The progress bar's text: rows done, the file in flight, the time left.
    void UpdateProgressText();

    QTableWidget* list_ = nullptr;
    QGroupBox* settingsGroup_ = nullptr;
    QRadioButton* textRadio_ = nullptr;
    QRadioButton* imageRadio_ = nullptr;
    QGroupBox* textGroup_ = nullptr;
    QLabel* textLabel_ = nullptr;
    QLineEdit* textEdit_ = nullptr;
    QPushButton* textButton_ = nullptr;
    QGroupBox* imageGroup_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* pathButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stopButton_ = nullptr;  // beside the progress bar while a run is under way
    FileDropObject* dropObject_ = nullptr;
    QPushButton* addPicturesButton_ = nullptr;
    QPushButton* addFolderButton_ = nullptr;
    QString chooserFolder_ = QDir::homePath();  // where the next file chooser opens

    // "水印设置…": the dialog for the mark's look, and the look it keeps between starts.
    void OpenMarkSettings();
    QPushButton* settingsButton_ = nullptr;
    MarkOptions look_;
    JobSettings output_;  // how outputs are written: the output fields only
    FolderOpener folderOpener_;

    std::unique_ptr<WindowOperations> operations_;
    bool closed_ = false;
    bool closingHandled_ = false;
    // The run under way: the user's stop, the file in flight, the time left (-1: unknown).
    bool stopRequested_ = false;
    QString fileInFlight_;
    int secondsLeft_ = -1;
};

// The window's position: centred on the whole primary screen, halves truncated toward zero.
QPoint CentredWindowPosition(const QRect& screen);

}  // namespace zx

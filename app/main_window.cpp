#include "app/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <vector>

#include "app/file_drop.h"
#include "app/main_window_operations.h"
#include "app/mark_settings_dialog.h"
#include "app/mark_settings_store.h"
#include "app/startup.h"
#include "batch/run_batch.h"

// Resources of a static library must be registered by name, from the global namespace.
static void RegisterAppResources() {
    Q_INIT_RESOURCE(app_resources);
}

namespace zx {

namespace {

// The window's texts are the source strings of its translations.
const char kContext[] = "MainWindow";
const char kTitle[] = QT_TRANSLATE_NOOP(
    "MainWindow", "ZandolexV1.0   by：Tivernak      使用说明：拖放图片到列表框（支持批量）");

QString Tr(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

// The client area must keep every control whole: 分组框1 ends at x 840, the list at y 424.
constexpr int kMinClientWidth = 840;
constexpr int kMinClientHeight = 424;

// A font that children keep even where their parent's font differs.
QFont ExplicitFont(QFont font) {
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

QFont GroupCaptionFont() {
    QFont font = QApplication::font();
    font.setPixelSize(18);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return ExplicitFont(font);
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* text, QRect rect) {
    auto* group = new QGroupBox(Tr(text), parent);
    group->setObjectName(QString::fromUtf8(name));
    group->setGeometry(rect);
    group->setAlignment(Qt::AlignLeft);
    group->setFont(GroupCaptionFont());
    group->setFocusPolicy(Qt::NoFocus);
    return group;
}

template <class Control>
Control* Place(Control* control, const char* name, QRect rect) {
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(rect);
    control->setFont(ExplicitFont(QApplication::font()));
    return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect rect) {
    auto* label = Place(new QLabel(Tr(text), parent), name, rect);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(false);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect rect) {
    auto* edit = Place(new QLineEdit(parent), name, rect);
    // No length limit that a user can reach.
    edit->setMaxLength(INT_MAX);
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A one-pixel border and no sunken edge, drawn by the window's palette style.
    edit->setFrame(false);
    edit->setFocusPolicy(Qt::StrongFocus);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect rect) {
    auto* button =
        Place(new QPushButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "确定")), parent), name, rect);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Qt makes an exclusive pair one Tab stop, the focused button; here each radio button keeps
// its own stop, and the arrow keys still move the check within the pair.
class TabStopRadioButton : public QRadioButton {
  public:
    using QRadioButton::QRadioButton;

  protected:
    void focusInEvent(QFocusEvent* event) override {
        QRadioButton::focusInEvent(event);
        for (QRadioButton* radio :
             parentWidget()->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            radio->setFocusPolicy(Qt::StrongFocus);
        }
    }
};

QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* text, QRect rect) {
    auto* radio = Place(new TabStopRadioButton(Tr(text), parent), name, rect);
    radio->setAutoExclusive(true);
    radio->setFocusPolicy(Qt::StrongFocus);
    return radio;
}

QString CssColour(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// The caption sits on the frame's top line, at the left, as on a classic group frame. The
// caption takes the palette's text colour; the mid-grey frame reads on light and dark alike.
QString GroupStyle(const QPalette& palette) {
    return QStringLiteral(
               "QGroupBox { border: 1px solid #a0a0a0; margin-top: 11px; }"
               "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
               " left: 7px; padding: 0px 2px; color: %1; }")
        .arg(CssColour(palette.color(QPalette::WindowText)));
}

// A one-pixel border, no sunken edge: the palette's text on its base (black on white).
QString EditStyle(const QPalette& palette) {
    return QStringLiteral("QLineEdit { border: 1px solid %1; background: %2; color: %1; }")
        .arg(CssColour(palette.color(QPalette::Text)), CssColour(palette.color(QPalette::Base)));
}

// The folder as a reader knows it: without the trailing "/" of a folder path.
// The file list: a hint while it is empty, and a frame in the highlight colour while a drag
// that it would take is over it.
class FileList : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QTableWidget::paintEvent(event);
        const bool dragOver = property(kDragOverProperty).toBool();
        if (rowCount() > 0 && !dragOver) return;
        QPainter painter(viewport());
        const QRect area = viewport()->rect();
        if (rowCount() == 0) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(
                area.adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap,
                Tr(QT_TRANSLATE_NOOP("MainWindow", "拖放图片到这里，或按 Ctrl+O 添加")));
        }
        if (dragOver) {
            QColor tint = palette().color(QPalette::Highlight);
            tint.setAlpha(40);
            painter.fillRect(area, tint);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
            painter.drawRect(area.adjusted(1, 1, -2, -2));
        }
    }
};

// The names of the formats the run decodes, for the file chooser; both cases, as cameras
// and other systems write ".JPG".
QString PictureNameFilter() {
    static const char* const kExtensions[] = {"png", "jpg",  "jpeg", "jpe",  "bmp",  "dib",  "gif",
                                              "tif", "tiff", "webp", "heic", "heif", "avif", "ico",
                                              "pbm", "pgm",  "ppm",  "xbm",  "xpm"};
    QStringList patterns;
    for (const char* extension : kExtensions) {
        patterns << QStringLiteral("*.") + QLatin1String(extension)
                 << QStringLiteral("*.") + QString::fromLatin1(extension).toUpper();
    }
    return Tr(QT_TRANSLATE_NOOP("MainWindow", "图片")) + QStringLiteral(" (") +
           patterns.join(u' ') + u')';
}

QIcon DefaultIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/DEFAULT_ICON/%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace

QPoint CentredWindowPosition(const QRect& screen) {
    // C++ division truncates toward zero, as the position rule asks.
    return {screen.x() + (screen.width() - kWindowWidth) / 2,
            screen.y() + (screen.height() - kWindowHeight) / 2};
}

MainWindow::MainWindow() : QWidget(nullptr) {
    RegisterAppResources();
    operations_ = MakeMainWindowOperations(*this);

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(Tr(kTitle));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(DefaultIcon());
    setAutoFillBackground(true);
    folderOpener_ = [](const QString& folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    setFixedSize(kWindowWidth, kWindowHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(CentredWindowPosition(screen->geometry()));
    }

    BuildControls();
    OnMainWindowCreated(*this);
}

MainWindow::~MainWindow() {
    // A window destroyed without being closed still ends its session.
    if (!closingHandled_) {
        closed_ = true;
        closingHandled_ = true;
        OnMainWindowClosing();
    }
}

WindowOperations& MainWindow::Operations() {
    return *operations_;
}

void MainWindow::BuildControls() {
    list_ = Place(new FileList(0, 2, this), "超级列表框1", QRect(8, 8, 576, 416));
    list_->setHorizontalHeaderLabels(
        {Tr(QT_TRANSLATE_NOOP("MainWindow", "序号")), Tr(QT_TRANSLATE_NOOP("MainWindow", "文件"))});
    QHeaderView* header = list_->horizontalHeader();
    header->setVisible(true);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->resizeSection(0, 70);
    header->resizeSection(1, 500);
    list_->verticalHeader()->setVisible(false);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    // Ctrl and Shift pick several rows for removal.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(false);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->setCornerButtonEnabled(false);
    // Tab leaves the list instead of walking its cells.
    list_->setTabKeyNavigation(false);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setFrameShape(QFrame::Box);
    list_->setFrameShadow(QFrame::Plain);
    list_->setLineWidth(1);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list_, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& at) { ShowListMenu(at); });

    settingsGroup_ = MakeGroup(this, "分组框1", QT_TRANSLATE_NOOP("MainWindow", "设置"),
                               QRect(600, 8, 240, 416));
    textRadio_ = MakeRadio(settingsGroup_, "单选框1", QT_TRANSLATE_NOOP("MainWindow", "文字水印"),
                           QRect(16, 32, 96, 32));
    imageRadio_ = MakeRadio(settingsGroup_, "单选框2", QT_TRANSLATE_NOOP("MainWindow", "图片水印"),
                            QRect(133, 32, 96, 32));
    auto* radios = new QButtonGroup(this);
    radios->setExclusive(true);
    radios->addButton(textRadio_);
    radios->addButton(imageRadio_);
    textRadio_->setChecked(true);

    // Pictures by the file chooser as well as by drag and drop, in the free room between the
    // radio buttons and 分组框2.
    addPicturesButton_ =
        Place(new QPushButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "添加图片…")), settingsGroup_),
              "添加图片按钮", QRect(16, 68, 102, 28));
    addFolderButton_ =
        Place(new QPushButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "添加文件夹…")), settingsGroup_),
              "添加文件夹按钮", QRect(122, 68, 102, 28));
    for (QPushButton* button : {addPicturesButton_, addFolderButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
    }
    addPicturesButton_->setToolTip(
        QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText));
    QObject::connect(addPicturesButton_, &QPushButton::clicked, this, [this] { AddPictures(); });
    QObject::connect(addFolderButton_, &QPushButton::clicked, this, [this] { AddFolder(); });
    auto* open = new QShortcut(QKeySequence::Open, this);
    QObject::connect(open, &QShortcut::activated, this, [this] { AddPictures(); });

    textGroup_ = MakeGroup(settingsGroup_, "分组框2", QT_TRANSLATE_NOOP("MainWindow", "文字水印"),
                           QRect(20, 104, 200, 112));
    textLabel_ = MakeLabel(textGroup_, "标签1", QT_TRANSLATE_NOOP("MainWindow", "内容："),
                           QRect(9, 24, 48, 32));
    textEdit_ = MakeEdit(textGroup_, "编辑框1", QRect(60, 24, 128, 32));
    textButton_ = MakeButton(textGroup_, "按钮1", QRect(12, 68, 176, 32));

    imageGroup_ = MakeGroup(settingsGroup_, "分组框3", QT_TRANSLATE_NOOP("MainWindow", "图片水印"),
                            QRect(20, 240, 200, 112));
    pathLabel_ = MakeLabel(imageGroup_, "标签2", QT_TRANSLATE_NOOP("MainWindow", "路径："),
                           QRect(8, 24, 44, 32));
    pathEdit_ = MakeEdit(imageGroup_, "编辑框2", QRect(60, 24, 128, 32));
    pathButton_ = MakeButton(imageGroup_, "按钮2", QRect(8, 69, 180, 32));

    // Shown only while a run is under way, in the free space below 分组框3, the bar with the
    // button that stops the run at its right.
    progress_ = Place(new QProgressBar(settingsGroup_), "进度条1", QRect(20, 368, 148, 24));
    progress_->setFocusPolicy(Qt::NoFocus);
    progress_->setFormat(QStringLiteral("%v / %m"));
    progress_->setTextVisible(true);
    progress_->setVisible(false);
    stopButton_ =
        Place(new QPushButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "停止")), settingsGroup_),
              "停止按钮", QRect(172, 368, 48, 24));
    stopButton_->setAutoDefault(false);
    stopButton_->setDefault(false);
    stopButton_->setFocusPolicy(Qt::StrongFocus);
    stopButton_->setVisible(false);
    QObject::connect(stopButton_, &QPushButton::clicked, this, [this] {
        // The run ends after the row in flight; until then the button shows it was heard.
        stopRequested_ = true;
        stopButton_->setEnabled(false);
        UpdateProgressText();
    });

    // Opens the settings of the mark's look; in the same free space, hidden during a run.
    settingsButton_ =
        Place(new QPushButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "水印设置…")), settingsGroup_),
              "按钮3", QRect(20, 364, 200, 32));
    settingsButton_->setAutoDefault(false);
    settingsButton_->setDefault(false);
    settingsButton_->setFocusPolicy(Qt::StrongFocus);
    look_ = LoadMarkSettings();
    output_ = LoadOutputSettings();

    dropObject_ = new FileDropObject(
        this, [this](const Utf8Text& droppedFiles) { OnFilesDropped(Operations(), droppedFiles); });

    QObject::connect(textButton_, &QPushButton::clicked, this,
                     [this] { OnConfirmClicked(Operations()); });
    QObject::connect(pathButton_, &QPushButton::clicked, this,
                     [this] { OnConfirmClicked(Operations()); });
    QObject::connect(settingsButton_, &QPushButton::clicked, this, [this] { OpenMarkSettings(); });

    setTabOrder(list_, textRadio_);
    setTabOrder(textRadio_, imageRadio_);
    setTabOrder(imageRadio_, addPicturesButton_);
    setTabOrder(addPicturesButton_, addFolderButton_);
    setTabOrder(addFolderButton_, textEdit_);
    setTabOrder(textEdit_, textButton_);
    setTabOrder(textButton_, pathEdit_);
    setTabOrder(pathEdit_, pathButton_);
    setTabOrder(pathButton_, settingsButton_);
    list_->setFocus();

    ApplyPaletteColours();

    // Esc closes the window whichever control has the focus; no control may claim it.
    for (QWidget* control : findChildren<QWidget*>()) control->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    // A watermark picture dragged from the file manager onto the 路径 box fills it.
    pathEdit_->setAcceptDrops(true);
}

void MainWindow::ApplyPaletteColours() {
    const QPalette desktop = QApplication::palette(this);
    // The window's background is the button face.
    QPalette face = desktop;
    face.setColor(QPalette::Window, desktop.color(QPalette::Button));
    setPalette(face);
    // The list: text on its base, also around the rows; the selected row is shown only while
    // the list has the focus.
    QPalette rows = face;
    rows.setColor(QPalette::Window, desktop.color(QPalette::Base));
    rows.setColor(QPalette::Inactive, QPalette::Highlight, desktop.color(QPalette::Base));
    rows.setColor(QPalette::Inactive, QPalette::HighlightedText, desktop.color(QPalette::Text));
    // On a dark palette the list's one-pixel frame in the text colour glares; it takes the
    // mid grey of the group frames there. The light palette keeps its black frame.
    if (desktop.color(QPalette::Base).lightness() < 128) {
        rows.setColor(QPalette::WindowText, QColor(0xa0, 0xa0, 0xa0));
    }
    list_->setPalette(rows);
    for (QGroupBox* group : {settingsGroup_, textGroup_, imageGroup_}) {
        group->setStyleSheet(GroupStyle(face));
    }
    for (QLineEdit* edit : {textEdit_, pathEdit_}) edit->setStyleSheet(EditStyle(face));
}

void MainWindow::AddPictures() {
    if (closed_) return;
    QFileDialog chooser(this, Tr(QT_TRANSLATE_NOOP("MainWindow", "添加图片")), chooserFolder_);
    chooser.setObjectName(QStringLiteral("添加图片对话框"));
    chooser.setFileMode(QFileDialog::ExistingFiles);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setNameFilters(
        {PictureNameFilter(), Tr(QT_TRANSLATE_NOOP("MainWindow", "所有文件")) + " (*)"});
    if (chooser.exec() != QDialog::Accepted || closed_) return;
    std::vector<Utf8Text> paths;
    for (const QString& file : chooser.selectedFiles()) {
        paths.push_back(QFile::encodeName(file).toStdString());
    }
    chooserFolder_ = chooser.directory().absolutePath();
    // The chosen files come in as one drop does.
    if (!paths.empty()) OnFilesDropped(Operations(), BuildDroppedFilesText(paths));
}

void MainWindow::AddFolder() {
    if (closed_) return;
    QFileDialog chooser(this, Tr(QT_TRANSLATE_NOOP("MainWindow", "添加文件夹")), chooserFolder_);
    chooser.setObjectName(QStringLiteral("添加文件夹对话框"));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    if (chooser.exec() != QDialog::Accepted || closed_) return;
    std::vector<Utf8Text> folders;
    for (const QString& folder : chooser.selectedFiles()) {
        folders.push_back(QFile::encodeName(folder).toStdString());
    }
    if (folders.empty()) return;
    chooserFolder_ = QFileInfo(chooser.selectedFiles().front()).absolutePath();
    // A folder brings the pictures directly inside it, as a dropped folder does.
    const std::vector<Utf8Text> paths = ListedPaths(folders);
    if (!paths.empty()) OnFilesDropped(Operations(), BuildDroppedFilesText(paths));
}

void MainWindow::RemoveSelectedRows() {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    // From the bottom up, one block of neighbouring rows at a time, so indices stay valid.
    while (!rows.empty()) {
        int first = rows.back();
        rows.pop_back();
        int count = 1;
        while (!rows.empty() && rows.back() == first - 1) {
            first = rows.back();
            rows.pop_back();
            ++count;
        }
        list_->model()->removeRows(first, count);
    }
}

void MainWindow::ClearList() {
    list_->setRowCount(0);
}

void MainWindow::OpenContainingFolder(int row) {
    const Utf8Text path = operations_->ReadListCell(row, 1);
    if (path.empty()) return;
    OpenFolder(QFileInfo(QString::fromStdString(path)).absolutePath());
}

void MainWindow::OpenFolder(const QString& folder) {
    if (folderOpener_ && folderOpener_(folder)) return;
    operations_->ShowMessage(
        (Tr(QT_TRANSLATE_NOOP("MainWindow", "无法打开文件夹：")) + folder).toStdString());
}

void MainWindow::ShowListMenu(const QPoint& atViewport) {
    // The row under the pointer, or the current row when the menu key opened the menu.
    int row = list_->rowAt(atViewport.y());
    if (row < 0 && list_->selectionModel()->isRowSelected(list_->currentRow(), QModelIndex())) {
        row = list_->currentRow();
    }
    QMenu menu(this);
    QAction* remove = menu.addAction(Tr(QT_TRANSLATE_NOOP("MainWindow", "移除所选")));
    remove->setEnabled(list_->selectionModel()->hasSelection());
    QAction* clear = menu.addAction(Tr(QT_TRANSLATE_NOOP("MainWindow", "清空列表")));
    clear->setEnabled(list_->rowCount() > 0);
    menu.addSeparator();
    QAction* open = menu.addAction(Tr(QT_TRANSLATE_NOOP("MainWindow", "打开所在文件夹")));
    open->setEnabled(row >= 0);
    QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(atViewport));
    if (closed_ || chosen == nullptr) return;
    if (chosen == remove) RemoveSelectedRows();
    if (chosen == clear) ClearList();
    if (chosen == open) OpenContainingFolder(row);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pathEdit_ &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
         event->type() == QEvent::Drop)) {
        // One dragged file is the watermark picture; other drags (text) go to the box as usual.
        auto* drop = static_cast<QDropEvent*>(event);
        const std::vector<Utf8Text> files = DraggedFilePaths(drop->mimeData());
        if (files.size() == 1) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (event->type() == QEvent::Drop) {
                pathEdit_->setText(QString::fromStdString(files.front()));
                pathEdit_->setFocus();
            }
            return true;
        }
        if (!files.empty()) {
            drop->ignore();
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers held =
            key->modifiers() &
            (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_Escape && held == Qt::NoModifier) {
            event->accept();
            if (event->type() == QEvent::KeyPress) close();
            return true;
        }
        // Delete or Backspace in the list removes its selected rows.
        if ((watched == list_ || watched == list_->viewport()) && held == Qt::NoModifier &&
            (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
            event->accept();
            if (event->type() == QEvent::KeyPress) RemoveSelectedRows();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape &&
                (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                                     Qt::MetaModifier)) == Qt::NoModifier) {
                close();
                return true;
            }
            break;
        }
        case QEvent::Show:
            // The frame is known once the platform has shown the window.
            QTimer::singleShot(0, this, [this] { FitClientToFrame(); });
            break;
        case QEvent::Move:
            // A window manager reports its frame when it takes the window over.
            FitClientToFrame();
            break;
        case QEvent::ApplicationPaletteChange:
            // The desktop switched between light and dark while the window is open.
            if (list_ != nullptr) ApplyPaletteColours();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void MainWindow::FitClientToFrame() {
    // The outer size is 854 x 472 once the window manager's frame is known; without a frame
    // the client area takes the whole size.
    const QWindow* handle = windowHandle();
    if (handle == nullptr || !isVisible()) return;
    const QMargins frame = handle->frameMargins();
    const QSize client(std::max(kWindowWidth - frame.left() - frame.right(), kMinClientWidth),
                       std::max(kWindowHeight - frame.top() - frame.bottom(), kMinClientHeight));
    if (client == size()) return;
    setFixedSize(client);
    // A resize may shift the frame; the frame keeps its centred place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(CentredWindowPosition(screen->geometry()));
    }
}

void MainWindow::OpenMarkSettings() {
    if (closed_) return;
    MarkChoice start;
    start.look = look_;
    start.output = output_;
    start.kind =
        imageRadio_->isChecked() && !textRadio_->isChecked() ? MarkKind::Picture : MarkKind::Text;
    start.text = textEdit_->text();
    start.watermarkPath = pathEdit_->text();
    QStringList listed;
    for (std::int32_t row = 0; row < operations_->ListRowCount(); ++row) {
        const Utf8Text path = operations_->ReadListCell(row, 1);
        if (!path.empty()) listed << QString::fromStdString(path);
    }
    MarkSettingsDialog dialog(start, listed, this);
    if (dialog.exec() != QDialog::Accepted || closed_) return;
    const MarkChoice chosen = dialog.Choice();
    look_ = chosen.look;
    SaveMarkSettings(look_);
    output_ = chosen.output;
    SaveOutputSettings(output_);
    textEdit_->setText(chosen.text);
    pathEdit_->setText(chosen.watermarkPath);
    (chosen.kind == MarkKind::Text ? textRadio_ : imageRadio_)->setChecked(true);
}

void MainWindow::UpdateProgressText() {
    const QString counts =
        QStringLiteral("%1 / %2").arg(progress_->value()).arg(progress_->maximum());
    QString status;
    if (stopRequested_) {
        status = ' ' + Tr(QT_TRANSLATE_NOOP("MainWindow", "正在停止"));
    } else if (secondsLeft_ >= 0) {
        status =
            ' ' +
            (secondsLeft_ < 60
                 ? Tr(QT_TRANSLATE_NOOP("MainWindow", "剩%1秒")).arg(secondsLeft_)
                 : Tr(QT_TRANSLATE_NOOP("MainWindow", "剩%1分")).arg((secondsLeft_ + 59) / 60));
    }
    // The name gets what room the bar leaves, cut in its middle; the tip shows it whole.
    const QFontMetrics metrics(progress_->font());
    const int room = progress_->width() - 12 - metrics.horizontalAdvance(counts + ' ' + status);
    const QString name =
        fileInFlight_.isEmpty()
            ? QString()
            : metrics.elidedText(fileInFlight_, Qt::ElideMiddle, std::max(room, 0));
    QString text = name.isEmpty() ? counts + status : counts + ' ' + name + status;
    // Qt would read a % in a file name as a placeholder.
    text.replace('%', QStringLiteral("%%"));
    progress_->setFormat(text);
    progress_->setToolTip(fileInFlight_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    closed_ = true;
    if (!closingHandled_) {
        closingHandled_ = true;
        OnMainWindowClosing();
    }
    QWidget::closeEvent(event);
}

}  // namespace zx

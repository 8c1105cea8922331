#include "app/main_window_operations.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>
#include <climits>

#include "app/main_window.h"

namespace zx {

namespace {

// The messages' texts are the source strings of the window's translations.
QString Tr(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

QString ShownFolder(const Utf8Text& folder) {
    QString shown = QString::fromStdString(folder);
    while (shown.size() > 1 && shown.endsWith(u'/')) shown.chop(1);
    return shown;
}

// A message box whose words Ctrl+C copies, so that a path in it can be pasted elsewhere.
class CopyableMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            QString words = text();
            if (!informativeText().isEmpty()) words += u'\n' + informativeText();
            QGuiApplication::clipboard()->setText(words);
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

}  // namespace

// A cell keeps the exact bytes written to it beside the text it shows.
constexpr int kCellBytesRole = Qt::UserRole + 1;

// The window operations over the widgets. Once the window is closing they touch nothing.
class MainWindowOperations final : public WindowOperations {
  public:
    explicit MainWindowOperations(MainWindow& window) : w_(window) {}

    Utf8Text ReadControlText(EditBox box) override {
        if (w_.closed_) return {};
        const QLineEdit* edit = box == EditBox::WatermarkText ? w_.textEdit_ : w_.pathEdit_;
        return edit->text().toStdString();
    }

    bool IsRadioChecked(RadioButton button) override {
        if (w_.closed_) return false;
        return (button == RadioButton::TextWatermark ? w_.textRadio_ : w_.imageRadio_)->isChecked();
    }

    std::int32_t ListRowCount() override { return w_.closed_ ? 0 : w_.list_->rowCount(); }

    Utf8Text ReadListCell(std::int32_t row, std::int32_t column) override {
        if (w_.closed_) return {};
        const QTableWidgetItem* item = w_.list_->item(row, column);
        if (item == nullptr) return {};
        // The bytes written, also where they are not UTF-8 and show only approximately.
        const QVariant bytes = item->data(kCellBytesRole);
        return bytes.isValid() ? bytes.toByteArray().toStdString() : item->text().toStdString();
    }

    std::int32_t AppendListRow() override {
        if (w_.closed_) return -1;
        QTableWidget& list = *w_.list_;
        const int row = list.rowCount();
        if (row == INT_MAX) return -1;
        list.insertRow(row);
        if (list.rowCount() != row + 1) return -1;
        for (int column = 0; column < list.columnCount(); ++column) {
            auto* item = new QTableWidgetItem();
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            list.setItem(row, column, item);
        }
        return row;
    }

    void WriteListCell(std::int32_t row, std::int32_t column, const Utf8Text& text) override {
        if (w_.closed_) return;
        QTableWidgetItem* item = w_.list_->item(row, column);
        if (item == nullptr) return;
        const QString value = QString::fromStdString(text);
        item->setText(value);
        item->setData(kCellBytesRole, QByteArray::fromStdString(text));
        // Long paths are cut at the column's edge; the tip shows them whole.
        if (column == 1) item->setToolTip(value);
    }

    void ShowMessage(const Utf8Text& text) override {
        if (w_.closed_) return;
        // Owned by the main window, so that every platform keeps it above the window it
        // blocks and centres it there (a box without owner may open anywhere on Wayland).
        CopyableMessageBox box(&w_);
        box.setWindowTitle(Tr(QT_TRANSLATE_NOOP("MainWindow", "信息：")));
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(text));
        box.setIcon(QMessageBox::NoIcon);
        QPushButton* ok =
            box.addButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "确定")), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }

    void ShowRunEndMessage(const Utf8Text& text, const Utf8Text& outputFolder) override {
        if (w_.closed_) return;
        const QString folder = ShownFolder(outputFolder);
        CopyableMessageBox box(&w_);  // owned by the main window, as above
        box.setWindowTitle(Tr(QT_TRANSLATE_NOOP("MainWindow", "信息：")));
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(text));
        // The folder line comes last, below the run's own lists.
        box.setInformativeText(Tr(QT_TRANSLATE_NOOP("MainWindow", "输出文件夹：")) + folder);
        if (auto* line = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            line->setTextFormat(Qt::PlainText);  // a folder named "<b>" is shown as it is
            line->setWordWrap(false);            // the path whole on its line
        }
        box.setIcon(QMessageBox::NoIcon);
        QPushButton* ok =
            box.addButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "确定")), QMessageBox::AcceptRole);
        QPushButton* open = box.addButton(Tr(QT_TRANSLATE_NOOP("MainWindow", "打开文件夹")),
                                          QMessageBox::ActionRole);
        // Return still dismisses the box, as it did when "确定" was its only button.
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        if (box.clickedButton() == open && !w_.closed_) w_.OpenFolder(folder);
    }

    void PumpPendingEvents() override {
        // Dispatches what is waiting and returns; a quit request only marks the main loop,
        // which ends once the run has returned to it.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    bool WindowClosed() override { return w_.closed_; }

    void ShowProgress(std::int32_t done, std::int32_t total) override {
        if (w_.closed_) return;
        w_.progress_->setRange(0, std::max(total, 0));
        w_.progress_->setValue(std::clamp(done, 0, std::max(total, 0)));
        w_.UpdateProgressText();
        w_.progress_->setVisible(true);
        // The look is not changed in the middle of a run: the button gives the bar its place.
        w_.settingsButton_->setVisible(false);
    }

    void HideProgress() override {
        if (w_.closed_) return;
        w_.progress_->setVisible(false);
        w_.settingsButton_->setVisible(true);
    }

    MarkOptions MarkLook() override { return w_.look_; }
    JobSettings OutputChoices() override { return w_.output_; }

    void ShowProgressDetail(const Utf8Text& file, std::int32_t secondsLeft) override {
        if (w_.closed_) return;
        w_.fileInFlight_ = QFileInfo(QString::fromStdString(file)).fileName();
        w_.secondsLeft_ = secondsLeft;
        w_.UpdateProgressText();
    }

    void SetRunUnderWay(bool underWay) override {
        if (w_.closed_) return;
        // One run at a time: the buttons that start one show that they cannot.
        w_.textButton_->setEnabled(!underWay);
        w_.pathButton_->setEnabled(!underWay);
        w_.stopRequested_ = false;
        w_.stopButton_->setEnabled(true);
        w_.stopButton_->setVisible(underWay);
        if (!underWay) {
            w_.fileInFlight_.clear();
            w_.secondsLeft_ = -1;
        }
    }

    bool StopRequested() override { return w_.stopRequested_; }

  private:
    MainWindow& w_;
};

std::unique_ptr<WindowOperations> MakeMainWindowOperations(MainWindow& window) {
    return std::make_unique<MainWindowOperations>(window);
}

}  // namespace zx

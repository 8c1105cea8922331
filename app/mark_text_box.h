#pragma once
// The settings dialog's box for the mark's text: one line to look at, as the window's own box,
// but Shift+Return starts a new line of the mark, while Return still presses the dialog's
// default button.

#include <QPlainTextEdit>
#include <QString>

namespace zx {

class MarkTextBox : public QPlainTextEdit {
  public:
    explicit MarkTextBox(QWidget* parent = nullptr);

    // The text with its line breaks as "\n".
    QString text() const { return toPlainText(); }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Rows the box shows before it scrolls.
    int HeightFor(int rows) const;
};

}  // namespace zx

/*
 * A plain-text box that shows two unwrapped rows, keeps its height fixed to them and scrolls
 * vertically past them. Tab moves focus instead of inserting a tab. Shift+Return or Shift+Enter
 * inserts a newline, while plain Return or Enter is ignored so the dialog receives it. setText
 * does nothing when the text is unchanged.
 */
#include "app/mark_text_box.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>

namespace zx {

MarkTextBox::MarkTextBox(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(HeightFor(2));
}

void MarkTextBox::setText(const QString& text) {
    // Skipping an identical text avoids resetting the cursor and undo history and emitting
    // textChanged.
    if (text == toPlainText()) return;
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

// For example, line spacing 16, document margin 4 and contents margins of 1 and 1 give 2×16 + 8 +
// 2 = 42 for two rows.
int MarkTextBox::HeightFor(int rows) const {
    const QMargins margins = contentsMargins();
    return rows * fontMetrics().lineSpacing() + 2 * static_cast<int>(document()->documentMargin()) +
           margins.top() + margins.bottom();
}

QSize MarkTextBox::sizeHint() const {
    // Keeps the base width but reports the fixed height, so layouts do not try to grow the box.
    return {QPlainTextEdit::sizeHint().width(), HeightFor(2)};
}

QSize MarkTextBox::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), HeightFor(2)};
}

void MarkTextBox::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ShiftModifier)) {
        // A new line of the mark; a plain break, not the paragraph a Return would make.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    if (enter) {
        // The dialog's: it presses the default button.
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace zx

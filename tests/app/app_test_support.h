#pragma once
// Helpers shared by the window's tests: the offscreen application and a catcher that
// answers the message boxes a run opens.

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

namespace zx::test {

// What a message box showed when it was dismissed.
struct CaughtMessage {
    QString title;
    QString text;
    QString informativeText;  // the line below the text, when the box has one
    QStringList buttons;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    bool hasParent = false;
    const QWidget* owner = nullptr;  // the window it belongs to
    QPoint centre;                   // of the box's frame, and of its owner's
    QPoint ownerCentre;
};

// While it lives, every visible message box is recorded and closed with its first button.
// A run's box is modal: its own loop dispatches this catcher's timer.
class MessageCatcher {
  public:
    MessageCatcher();
    ~MessageCatcher();
    const std::vector<CaughtMessage>& Messages() const { return messages_; }
    // Runs once per message box, before it is closed.
    std::function<void()> onMessage;
    // The button that closes the boxes; empty: the first one.
    QString clickButton;

  private:
    void Poll();
    QTimer timer_;
    std::vector<CaughtMessage> messages_;
};

}  // namespace zx::test

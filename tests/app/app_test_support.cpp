/*
 * Every 5 ms while a MessageCatcher lives, scans the top-level widgets for visible message boxes,
 * records what each showed and where it sat, runs onMessage, then closes the box unless onMessage
 * already did. A modal box spins its own event loop, which still fires this timer, so the code
 * that opened the box gets past it.
 */
#include "tests/app/app_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace zx::test {

MessageCatcher::MessageCatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

MessageCatcher::~MessageCatcher() {
    timer_.stop();
}

void MessageCatcher::Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        CaughtMessage caught;
        caught.title = box->windowTitle();
        caught.text = box->text();
        caught.informativeText = box->informativeText();
        for (QAbstractButton* button : box->buttons()) caught.buttons << button->text();
        if (box->defaultButton() != nullptr) caught.defaultButton = box->defaultButton()->text();
        caught.icon = box->icon();
        caught.modality = box->windowModality();
        caught.hasParent = box->parentWidget() != nullptr;
        caught.owner = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
        caught.centre = box->frameGeometry().center();
        if (caught.owner != nullptr) caught.ownerCentre = caught.owner->frameGeometry().center();
        messages_.push_back(caught);
        if (onMessage) onMessage();
        if (!box->isVisible()) continue;  // onMessage answered it
        // The last button whose text equals clickButton wins, else the first; a box with no
        // buttons stays open and is recorded again on the next tick.
        QAbstractButton* close = box->buttons().isEmpty() ? nullptr : box->buttons().front();
        for (QAbstractButton* button : box->buttons()) {
            if (!clickButton.isEmpty() && button->text() == clickButton) close = button;
        }
        if (close != nullptr) close->click();
    }
}

}  // namespace zx::test

/*
 * Shows the library's message boxes, each through the platform call or, for a suite box on the GUI
 * thread with a screen, through the library's own dialog. ShowAll empties a queue into ShowBox,
 * which picks the route by kind. A suite box reads the product name under the session lock, so
 * callers must not hold that lock.
 */
#include "boxes.h"

#include "Ambrel32.h"
#include "platform_box.h"

#include "../ui/message_box_dialog.h"
#include "../ui/message_box_layout.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

namespace ambrel {
bool CanShowDialogs() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return false;
    const QString name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal";
}

void BoxQueue::ShowAll() {
    // Taking the list first lets a request added while a box is open wait for the next ShowAll
    // without disturbing the loop.
    std::vector<BoxRequest> boxes;
    boxes.swap(pending_);
    for (const BoxRequest& b : boxes) ShowBox(b);
}

int32_t ShowBox(const BoxRequest& r) {
    switch (r.kind) {
        case BoxRequest::Kind::Standard: return PlatformMessageBox(0, r.text, kStandardCaption, r.style);
        case BoxRequest::Kind::Captioned: return PlatformMessageBox(0, r.text, r.caption, r.style);
        case BoxRequest::Kind::Suite: return ShowSuiteBox(0, r.text, r.style);
    }
    return ui::kResultCancel;
}

int32_t ShowSuiteBox(uint32_t owner, const std::string& text, uint32_t style) {
    char product[AMBREL_TEXT_SIZE] = {};
    GetProductName(product);
    const std::string caption = std::string(product) + " TVK Message Box";
    if (CanShowDialogs()) {
        QWidget* parent = QApplication::activeWindow();
        return ui::RunCustomMessageBox(parent, QString::fromStdString(text), QString::fromStdString(caption), style);
    }
    int32_t result = PlatformMessageBox(owner, text, caption, style);
    // A box without buttons can only be closed, which counts as Cancel.
    return result == 0 ? ui::kResultCancel : result;
}

}  // namespace ambrel

// MessageBox shown as a QMessageBox on the GUI thread.
#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <memory>

#include "platform/Event.h"
#include "platform/MessageBox.h"

namespace platform::qt {
namespace {

QMessageBox::StandardButton ButtonOf(int id) {
    switch (id) {
        case IDOK: return QMessageBox::Ok;
        case IDCANCEL: return QMessageBox::Cancel;
        case IDABORT: return QMessageBox::Abort;
        case IDRETRY: return QMessageBox::Retry;
        case IDIGNORE: return QMessageBox::Ignore;
        case IDYES: return QMessageBox::Yes;
        case IDNO: return QMessageBox::No;
        default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONASTERISK: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

// On the GUI thread.
int ShowBox(const std::string& text, const std::string& caption, UINT type) {
    const std::vector<int> ids = MessageBoxButtons(type);
    const int defaultId = MessageBoxDefaultAnswer(type);
    QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text));
    box.setObjectName("MessageBox");
    box.setWindowModality(Qt::ApplicationModal);
    box.setStandardButtons(QMessageBox::NoButton);
    bool hasCancel = false;
    for (int id : ids) {
        QPushButton* b = box.addButton(ButtonOf(id));
        if (id == defaultId) box.setDefaultButton(b);
        if (id == IDCANCEL) {
            box.setEscapeButton(b);
            hasCancel = true;
        }
    }
    if (!hasCancel && ids.size() == 1) box.setEscapeButton(box.button(ButtonOf(ids[0])));
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (int id : ids)
        if (clicked && clicked == box.button(ButtonOf(id))) return id;
    return defaultId;
}

int Handle(HWND, const std::string& text, const std::string& caption, UINT type) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return MessageBoxDefaultAnswer(type);
    }
    if (QThread::currentThread() == app->thread()) return ShowBox(text, caption, type);

    // Another thread: the GUI thread shows it; this one waits serving its own windows.
    struct Request {
        platform::Event done{platform::Event::ResetMode::Manual};
        int answer = 0;
    };
    auto request = std::make_shared<Request>();
    QMetaObject::invokeMethod(
        app,
        [request, text, caption, type] {
            request->answer = ShowBox(text, caption, type);
            request->done.Set();
        },
        Qt::QueuedConnection);
    request->done.Wait(INFINITE);
    return request->answer;
}

}  // namespace

void InstallQtMessageBoxHandler() { SetMessageBoxHandler(Handle); }

}  // namespace platform::qt

#include "FrameView.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "FrameMessages.h"
#include "platform/Messages.h"

namespace trellan {
namespace {

struct MenuLayout {
    const char* title;
    std::vector<UINT> ids;  // 0: a separator
};

// The menus; texts are the command table's.
const std::vector<MenuLayout>& Menus() {
    static const std::vector<MenuLayout> menus = {
        {"&File",
         {ID_FILE_NEW, ID_FILE_OPEN, 0, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, 0,
          ID_CLOSE_CALL}},
        {"&View",
         {ID_SEND_REQUESTS, ID_PING_ON, ID_PING_OFF, ID_SHOW_CLIENTS, 0, ID_SETUP_COMM, ID_DIAL,
          ID_DISCONNECT, ID_CONNECT, 0, ID_TRAYS, ID_NEW_API}},
        {"&Tests", {ID_READ_CONFIG, ID_VIEW_JOBQUEUE, ID_VIEW_STATUS}},
        {"&Help", {ID_APP_ABOUT}},
    };
    return menus;
}

const char* TextOf(UINT id) {
    for (const auto& c : CMainFrame::Commands())
        if (c.id == id) return c.text;
    return nullptr;
}

}  // namespace

QtFrameView::QtFrameView(CMainFrame& frame, std::function<void(QWidget*)> about)
    : frame_(frame), about_(std::move(about)) {
    setObjectName("MainFrame");
    setWindowTitle(kFrameCaption);  // the document's title is never added
    // A caption without a system menu has no caption buttons either (Qt, too, adds the system
    // menu back to any of them): the title alone.
    if (frame_.DisableSysMenu())
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    const HWND target = frame_.handle();
    auto actionFor = [this, target](UINT id) {
        auto* action = new QAction(QString::fromUtf8(TextOf(id)), this);
        action->setObjectName(QString::number(id));
        // Through the frame's queue, as a menu command reaches a window.
        connect(action, &QAction::triggered, this, [target, id] { PostMessage(target, WM_COMMAND, id, 0); });
        return action;
    };
    for (const MenuLayout& layout : Menus()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(layout.title));
        for (UINT id : layout.ids) {
            if (id == 0)
                menu->addSeparator();
            else if (TextOf(id))
                menu->addAction(actionFor(id));
        }
    }
    auto* toolbar = addToolBar("Standard");
    toolbar->setObjectName(QString::number(kToolbarId));
    const std::pair<UINT, QStyle::StandardPixmap> buttons[] = {
        {ID_FILE_NEW, QStyle::SP_FileIcon},
        {ID_FILE_OPEN, QStyle::SP_DialogOpenButton},
        {ID_FILE_PRINT, QStyle::SP_DialogSaveButton},
        {ID_APP_ABOUT, QStyle::SP_MessageBoxQuestion},
    };
    for (const auto& [id, icon] : buttons) {
        QAction* a = actionFor(id);
        a->setIcon(style()->standardIcon(icon));
        a->setToolTip(a->text().remove('&'));
        toolbar->addAction(a);
    }
    auto* bar = statusBar();
    bar->setObjectName(QString::number(kStatusBarId));
    bar->showMessage("Ready");
    for (const char* pane : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(pane, bar);
        label->setObjectName(pane);
        bar->addPermanentWidget(label);
    }
    setCentralWidget(new CTrellan32View(doc_, this));
    resize(640, 420);
}

QtFrameView::~QtFrameView() = default;

void QtFrameView::Show(int showState) {
    switch (showState) {
    case SW_HIDE: hide(); break;
    case SW_MINIMIZE: showMinimized(); break;
    case SW_SHOWMAXIMIZED: showMaximized(); break;
    case SW_SHOWNORMAL: showNormal(); break;
    default: show(); break;
    }
}

void QtFrameView::Restore() { showNormal(); }
void QtFrameView::Minimize() { showMinimized(); }

void QtFrameView::CloseByProgram() {
    programClose_ = true;
    close();
}

void QtFrameView::closeEvent(QCloseEvent* event) {
    if (programClose_) {
        event->accept();
        return;
    }
    // From outside (the title bar, the window manager): the frame decides.
    event->ignore();
    PostMessage(frame_.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void QtFrameView::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || programClose_) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    if (wasMinimized && !(windowState() & Qt::WindowMinimized) &&
        SendMessage(frame_.handle(), WM_QUERYOPEN, 0, 0) == FALSE)
        QTimer::singleShot(0, this, [this] { showMinimized(); });
}

void QtFrameView::Print() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter painter(&printer);  // the view draws nothing: an empty page
}

void QtFrameView::PrintPreview() {
    QPrintPreviewDialog preview(this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [](QPrinter* printer) {
        QPainter painter(printer);
    });
    preview.exec();
}

void QtFrameView::About() {
    if (about_) about_(this);
}

}  // namespace trellan

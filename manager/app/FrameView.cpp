#include "FrameView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <dlfcn.h>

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
         {ID_FILE_NEW, ID_FILE_OPEN, 0, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, 0, ID_CLOSE_CALL}},
        {"&View",
         {ID_SEND_REQUESTS, ID_PING_ON, ID_PING_OFF, ID_SHOW_CLIENTS, 0, ID_SETUP_COMM, ID_DIAL, ID_DISCONNECT,
          ID_CONNECT, 0, ID_TRAYS, ID_NEW_API}},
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

// What each command does, shown in the status bar's message pane while its menu item or toolbar
// button is under the pointer.
const char* PromptOf(UINT id) {
    static const std::pair<UINT, const char*> prompts[] = {
        {ID_FILE_NEW, "Create a new document"},
        {ID_FILE_OPEN, "Open an existing document"},
        {ID_FILE_PRINT, "Print the view"},
        {ID_FILE_PRINT_PREVIEW, "Show the view as it would print"},
        {ID_FILE_PRINT_SETUP, "Choose the page and its layout for printing"},
        {ID_CLOSE_CALL, "End the machine session and close"},
        {ID_SEND_REQUESTS, "Show the driver's features"},
        {ID_PING_ON, "Switch the datalink ping on"},
        {ID_PING_OFF, "Switch the datalink ping off"},
        {ID_SHOW_CLIENTS, "Show the registered client programs"},
        {ID_SETUP_COMM, "Change the communications settings"},
        {ID_DIAL, "Dial the machine"},
        {ID_DISCONNECT, "Close the serial port"},
        {ID_CONNECT, "Open the serial port again"},
        {ID_TRAYS, "Show the paper tray configuration"},
        {ID_NEW_API, "Read and write NVM locations of the marking service"},
        {ID_READ_CONFIG, "Read the machine's configuration again"},
        {ID_VIEW_JOBQUEUE, "Show the machine's job queue"},
        {ID_VIEW_STATUS, "Show the machine's status"},
        {ID_APP_ABOUT, "Show the program's name and version"},
    };
    for (const auto& [command, prompt] : prompts)
        if (command == id) return prompt;
    return nullptr;
}

// The toolbar's Print button: a printer, drawn (the style has no printer among its pictures).
QIcon PrinterIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(Qt::white);
    p.drawRect(4, 1, 7, 5);  // the sheet going in
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(1, 6, 13, 6);  // the body
    p.setBrush(Qt::white);
    p.drawRect(4, 10, 7, 5);  // the sheet coming out
    p.setPen(QColor(40, 160, 40));
    p.drawPoint(12, 8);  // the lamp
    return QIcon(pixmap);
}

// The keyboard's lock lamps under X11, read through the X library when the program runs on an X
// server (loaded at run time, so nothing else needs it); unknown (all off) elsewhere.
unsigned ReadLockLamps() {
    using OpenDisplay = void* (*)(const char*);
    using GetIndicatorState = int (*)(void*, unsigned, unsigned*);
    static void* display = []() -> void* {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!x11) return nullptr;
        auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        return open ? open(nullptr) : nullptr;
    }();
    static auto state = []() -> GetIndicatorState {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        return x11 ? reinterpret_cast<GetIndicatorState>(dlsym(x11, "XkbGetIndicatorState")) : nullptr;
    }();
    unsigned lamps = 0;
    if (display && state && state(display, 0x0100 /* XkbUseCoreKbd */, &lamps) != 0) return 0;
    return lamps;
}

}  // namespace

LockKeys LockKeys::FromLamps(unsigned lamps) {
    // The core keyboard's usual lamp order: Caps Lock, Num Lock, Scroll Lock.
    return {(lamps & 1u) != 0, (lamps & 2u) != 0, (lamps & 4u) != 0};
}
LockKeys LockKeys::Current() { return FromLamps(ReadLockLamps()); }

QtFrameView::QtFrameView(CMainFrame& frame, std::function<void(QWidget*)> about)
    : frame_(frame), about_(std::move(about)) {
    setObjectName("MainFrame");
    setWindowTitle(kFrameCaption);  // the document's title is never added
    // A caption without a system menu has no caption buttons either (Qt, too, adds the system
    // menu back to any of them): the title alone.
    if (frame_.DisableSysMenu()) setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    const HWND target = frame_.handle();
    auto actionFor = [this, target](UINT id) {
        auto* action = new QAction(QString::fromUtf8(TextOf(id)), this);
        action->setObjectName(QString::number(id));
        if (const char* prompt = PromptOf(id)) action->setStatusTip(QString::fromUtf8(prompt));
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
    const std::pair<UINT, QIcon> buttons[] = {
        {ID_FILE_NEW, style()->standardIcon(QStyle::SP_FileIcon)},
        {ID_FILE_OPEN, style()->standardIcon(QStyle::SP_DialogOpenButton)},
        {ID_FILE_PRINT, QIcon::fromTheme("document-print", PrinterIcon())},
        {ID_APP_ABOUT, style()->standardIcon(QStyle::SP_MessageBoxQuestion)},
    };
    for (const auto& [id, icon] : buttons) {
        QAction* a = actionFor(id);
        a->setIcon(icon);
        a->setToolTip(a->text().remove('&').remove(QStringLiteral("...")));
        toolbar->addAction(a);
    }
    auto* bar = statusBar();
    bar->setObjectName(QString::number(kStatusBarId));
    // The message pane: "Ready" whenever no prompt is shown (a prompt is a temporary message,
    // which hides it for as long as it shows).
    auto* ready = new QLabel("Ready", bar);
    ready->setObjectName("Ready");
    bar->addWidget(ready, 1);
    // The lock indicators: each pane as wide as its text, the text shown while the key is on.
    for (const char* pane : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(pane, bar);
        label->setObjectName(pane);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(label->sizeHint().width());
        locks_.push_back(label);
        bar->addPermanentWidget(label);
    }
    lockKeys_ = [] { return LockKeys::Current(); };
    auto* lamps = new QTimer(this);
    lamps->setObjectName("LockLamps");
    connect(lamps, &QTimer::timeout, this, [this] { UpdateLockKeys(); });
    lamps->start(250);
    qApp->installEventFilter(this);
    UpdateLockKeys();
    setCentralWidget(new CTrellan32View(doc_, this));
    resize(640, 420);
}

void QtFrameView::SetLockKeySource(std::function<LockKeys()> source) {
    lockKeys_ = std::move(source);
    UpdateLockKeys();
}

void QtFrameView::UpdateLockKeys() {
    if (!lockKeys_ || locks_.size() != 3) return;
    const LockKeys keys = lockKeys_();
    const bool on[] = {keys.caps, keys.num, keys.scroll};
    static const char* const texts[] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        const QString text = on[i] ? QString::fromLatin1(texts[i]) : QString();
        if (locks_[i]->text() != text) locks_[i]->setText(text);
    }
}

bool QtFrameView::eventFilter(QObject* watched, QEvent* event) {
    // A lock key changes its lamp as it is pressed: read the lamps again at once.
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock)
            QTimer::singleShot(0, this, [this] { UpdateLockKeys(); });
    }
    return QMainWindow::eventFilter(watched, event);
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
    QPrintDialog dialog(&printer(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter painter(&printer());  // the view draws nothing: an empty page
}

void QtFrameView::PrintSetup() {
    QPageSetupDialog dialog(&printer(), this);
    dialog.setObjectName("PrintSetup");
    dialog.exec();
}

QPrinter& QtFrameView::printer() {
    if (!printer_) printer_ = std::make_unique<QPrinter>();
    return *printer_;
}

void QtFrameView::PrintPreview() {
    QPrintPreviewDialog preview(&printer(), this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [](QPrinter* printer) { QPainter painter(printer); });
    preview.exec();
}

void QtFrameView::About() {
    if (about_) about_(this);
}

}  // namespace trellan

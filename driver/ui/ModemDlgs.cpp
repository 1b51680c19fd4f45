/*
 * Puts Qt widgets over the modem setup and remote connection logic. The connection logic posts its
 * messages to a Receiver window, which hands them and the timer ticks back to the logic, and
 * Render() then copies the logic's state into the widgets. Typed text goes the other way through
 * textEdited, which setText() does not fire, so the two directions cannot chase each other. The
 * logic closes the dialog through its end hook, and Run() returns the result noted there.
 */
#include "ModemDlgs.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <platform/Messages.h>
#include <platform/Timer.h>
#include <platform/Window.h>
#include <platform/paths.h>
#include <platform/qt/ReadOnlyField.h>

#include "RemoteSitesDlg.h"
#include "Settings.h"

namespace corbel::ui {
namespace {

constexpr std::uintptr_t kTickTimerId = 1;

QPushButton* Button(QWidget* parent, const char* text, int id) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    // Push buttons in a QDialog are auto-default, so without this Enter in an edit field would
    // click one of them, such as "Exit".
    b->setAutoDefault(false);
    return b;
}

QLineEdit* Edit(QWidget* parent, int id) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    return e;
}

// A dialog opened over an always-on-top owner is on top too, or it would open underneath it.
// Set before the dialog is first shown: changing it later re-creates (and hides) the window.
void KeepAboveOwner(QDialog& dialog) {
    // The on-top flag belongs to a top-level window, so the parent widget is resolved to its
    // window first. Without a parent nothing changes.
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (owner && (owner->windowFlags() & Qt::WindowStaysOnTopHint) && !dialog.isVisible())
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void SetIfChanged(QLineEdit* edit, const std::string& text) {
    const QString q = QString::fromStdString(text);
    // Render() runs on every tick, and setText() moves the cursor to the end and drops the
    // selection and the undo history. A field being typed in must therefore be left alone when its
    // text already matches.
    if (edit->text() != q) edit->setText(q);
}

}  // namespace

void ShowDriverHelp(int context) {
    const std::string file = SettingText("HELP", "HELPFILE", "");
    if (file.empty()) return;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(platform::TranslatePath(file)));
    // The context becomes the URL's fragment: 57 puts "#57" after the file name.
    url.setFragment(QString::number(context));
    QDesktopServices::openUrl(url);
}

CModemInitDlg::CModemInitDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(ModemInitLogic::kDialogId));
    setWindowTitle("Modem Initialization Dialog");
    logic_.Open();
    type_ = new QComboBox(this);
    type_->setObjectName(QString::number(ModemInitLogic::kModemTypeId));
    for (const std::string& t : logic_.modemTypes()) type_->addItem(QString::fromStdString(t));
    // An index of -1, for a stored type that the list lacks, leaves the box without a selection.
    type_->setCurrentIndex(logic_.selectedType());
    init_ = Edit(this, ModemInitLogic::kInitId);
    prefix_ = Edit(this, ModemInitLogic::kPrefixId);
    suffix_ = Edit(this, ModemInitLogic::kSuffixId);
    hangUp_ = Edit(this, ModemInitLogic::kHangUpId);
    init_->setText(QString::fromStdString(logic_.fields().init));
    prefix_->setText(QString::fromStdString(logic_.fields().prefix));
    suffix_->setText(QString::fromStdString(logic_.fields().suffix));
    hangUp_->setText(QString::fromStdString(logic_.fields().hangUp));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Select Modem:", this), 0, 0);
    grid->addWidget(type_, 0, 1);
    grid->addWidget(new QLabel("Additional Initialization:", this), 1, 0);
    grid->addWidget(init_, 1, 1);
    grid->addWidget(new QLabel("Dialing Prefix:", this), 2, 0);
    grid->addWidget(prefix_, 2, 1);
    grid->addWidget(new QLabel("Dialing Suffix:", this), 3, 0);
    grid->addWidget(suffix_, 3, 1);
    grid->addWidget(new QLabel("Modem Hang Up:", this), 4, 0);
    grid->addWidget(hangUp_, 4, 1);
    auto* exit = Button(this, "Exit", ModemInitLogic::kExitId);
    auto* save = Button(this, "Save", ModemInitLogic::kSaveId);
    auto* help = Button(this, "Help", ModemInitLogic::kHelpId);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exit);
    buttons->addWidget(save);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // "Exit" closes without saving, so whatever was typed since the last "Save" is dropped.
    connect(exit, &QPushButton::clicked, this, [this] { accept(); });
    connect(help, &QPushButton::clicked, this, [] { ShowDriverHelp(57); });
    connect(save, &QPushButton::clicked, this, [this] {
        // The braces fill Fields in its declared order: type, init, prefix, suffix, hang-up. All
        // five are strings, so a swapped pair would still compile and be saved under the wrong
        // keys. The dialog stays open after saving.
        logic_.fields() = {type_->currentText().toStdString(), init_->text().toStdString(),
                           prefix_->text().toStdString(), suffix_->text().toStdString(), hangUp_->text().toStdString()};
        logic_.Save();
    });
}

// Holds a plain reference to the dialog that owns it through receiver_, so it cannot outlive what
// it forwards to.
class CRemoteConnectionDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CRemoteConnectionDlg& dialog) : platform::Window({}, {}), dialog_(dialog) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        dialog_.OnPlatformMessage(message, wParam, lParam);
        return 0;
    }

private:
    CRemoteConnectionDlg& dialog_;
};

// The order of the members matters: receiver_ is declared before logic_, so the window exists
// before the logic that posts to it and is still there while the logic is destroyed. The logic's
// messages are posted, not sent, so they come back through the queue and do not re-enter the logic
// in the middle of a call.
CRemoteConnectionDlg::CRemoteConnectionDlg(ModemLine& line, std::string number, QWidget* parent, Hooks hooks)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      receiver_(std::make_unique<Receiver>(*this)),
      hooks_(std::move(hooks)),
      logic_(line,
             RemoteConnectionLogic::Hooks{
                 [this](UINT m, WPARAM w, LPARAM l) { PostMessage(receiver_->handle(), m, w, l); },
                 [this](bool connected) {
                     // Stored before done(), since Run() returns this flag and not the result of
                     // exec(). The timer is stopped here too, because the dialog object lives on
                     // after it closes.
                     connected_ = connected;
                     KillTimer(receiver_->handle(), kTickTimerId);
                     done(connected ? QDialog::Accepted : QDialog::Rejected);
                 }},
             std::move(number)) {
    setObjectName(QString::number(RemoteConnectionLogic::kDialogId));
    setWindowTitle("Remote Connection");
    serial_ = Edit(this, RemoteConnectionLogic::kSerialId);
    location_ = Edit(this, RemoteConnectionLogic::kLocationId);
    phone_ = Edit(this, RemoteConnectionLogic::kPhoneId);
    modemType_ = Edit(this, RemoteConnectionLogic::kModemTypeId);
    platform::qt::SetReadOnlyField(*modemType_, true);
    waiting_ = Edit(this, RemoteConnectionLogic::kWaitingId);
    platform::qt::SetReadOnlyField(*waiting_, true);
    log_ = new QListWidget(this);
    log_->setObjectName(QString::number(RemoteConnectionLogic::kLogId));
    log_->setMinimumWidth(360);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Serial Number:", this), 0, 0);
    grid->addWidget(serial_, 0, 1);
    grid->addWidget(new QLabel("Location:", this), 1, 0);
    grid->addWidget(location_, 1, 1);
    grid->addWidget(new QLabel("Phone Number:", this), 2, 0);
    grid->addWidget(phone_, 2, 1);
    grid->addWidget(new QLabel("Modem Type:", this), 3, 0);
    grid->addWidget(modemType_, 3, 1);
    grid->addWidget(new QLabel("Waiting:", this), 4, 0);
    grid->addWidget(waiting_, 4, 1);
    callRemote_ = Button(this, "Call &Remote", RemoteConnectionLogic::kCallRemoteId);
    auto* hangUp = Button(this, "&Hang Up", RemoteConnectionLogic::kHangUpId);
    auto* select = Button(this, "&Select", RemoteConnectionLogic::kSelectId);
    auto* modem = Button(this, "&Modem", RemoteConnectionLogic::kModemId);
    auto* help = Button(this, "&Help", RemoteConnectionLogic::kHelpId);
    auto* exit = Button(this, "E&xit", RemoteConnectionLogic::kExitId);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {callRemote_, hangUp, select, modem, help, exit}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(log_);
    layout->addLayout(buttons);

    // Copies all three fields, whichever was edited. This has to happen on each edit: Render()
    // writes the logic's text over a field that differs, so typing not stored here would be undone
    // at the next tick.
    auto edited = [this] {
        logic_.fields().serial = serial_->text().toStdString();
        logic_.fields().location = location_->text().toStdString();
        logic_.fields().phone = phone_->text().toStdString();
    };
    for (QLineEdit* e : {serial_, location_, phone_}) connect(e, &QLineEdit::textEdited, this, edited);
    connect(callRemote_, &QPushButton::clicked, this, [this] {
        logic_.CallRemote();
        Render();
    });
    connect(hangUp, &QPushButton::clicked, this, [this] {
        logic_.HangUp();
        Render();
    });
    connect(exit, &QPushButton::clicked, this, [this] { logic_.Exit(); });
    connect(help, &QPushButton::clicked, this, [] { ShowDriverHelp(57); });
    connect(select, &QPushButton::clicked, this, [this, select] {
        RunNested(select, [this] {
            std::optional<RemoteSite> site;
            if (hooks_.runSites) {
                site = hooks_.runSites(this);
            } else {
                CRemoteSitesDlg sites(this);
                KeepAboveOwner(sites);
                site = sites.Run();
            }
            if (site) logic_.TakeSite(site->serial, site->phone, site->location);
        });
    });
    connect(modem, &QPushButton::clicked, this, [this, modem] {
        RunNested(modem, [this] {
            if (hooks_.runModemInit) {
                hooks_.runModemInit(this);
            } else {
                CModemInitDlg init(this);
                KeepAboveOwner(init);
                init.exec();
            }
            // Runs whether or not anything was saved, since the nested dialog does not report it.
            logic_.ReloadModemSettings();
        });
    });
}

// The body runs before the members are destroyed, so receiver_ still has its handle. This also
// covers a dialog destroyed before the logic has ended.
CRemoteConnectionDlg::~CRemoteConnectionDlg() { KillTimer(receiver_->handle(), kTickTimerId); }

HWND CRemoteConnectionDlg::window() const { return receiver_->handle(); }

void CRemoteConnectionDlg::RunNested(QPushButton* button, const std::function<void()>& run) {
    // This dialog stays on top of everything else; the nested one comes first meanwhile. Its
    // on-top state is never changed while it is shown: that re-creates the window, which hides it
    // and so ends its modal loop. The nested dialogs are on top themselves (KeepAboveOwner).
    lower();
    button->setEnabled(false);
    run();
    button->setEnabled(true);
    // The logic can end while the nested dialog's loop serves ticks and messages. This dialog is
    // then already closed and must not be raised again.
    if (!logic_.ended()) {
        raise();
        activateWindow();
    }
    Render();
}

void CRemoteConnectionDlg::OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kTickTimerId) {
        logic_.Tick();
    } else {
        logic_.OnMessage(message, wParam, lParam);
    }
    if (!logic_.ended()) Render();
}

void CRemoteConnectionDlg::Render() {
    const auto& f = logic_.fields();
    SetIfChanged(serial_, f.serial);
    SetIfChanged(location_, f.location);
    SetIfChanged(phone_, f.phone);
    SetIfChanged(modemType_, f.modemType);
    SetIfChanged(waiting_, logic_.waitingText());
    callRemote_->setEnabled(logic_.callRemoteEnabled());
    const auto& lines = logic_.log();
    // Rows already shown are kept and only the new lines are added: with 3 shown and 5 in the log,
    // the lines at index 3 and 4 are appended. Scrolling happens only then, so the user can read
    // further up until the next line comes.
    if (lines.size() != shownLog_) {
        for (std::size_t k = shownLog_; k < lines.size(); ++k) log_->addItem(QString::fromStdString(lines[k]));
        shownLog_ = lines.size();
        log_->scrollToBottom();
    }
}

// QDialog::reject() is not called, as it would close the dialog while the logic still runs.
// Closing comes from done() in the end hook, and once the logic has ended another Escape does
// nothing.
void CRemoteConnectionDlg::reject() {
    // Escape and the close box act as "E&xit".
    if (!logic_.ended()) logic_.Exit();
}

bool CRemoteConnectionDlg::Run() {
    if (!logic_.Open()) return false;
    SetTimer(receiver_->handle(), kTickTimerId, RemoteConnectionLogic::kTickMs, nullptr);
    Render();
    // If the logic has already ended, its done() came before exec(), which would now show the
    // dialog with nothing left to close it.
    if (!logic_.ended()) exec();
    return connected_;
}

}  // namespace corbel::ui

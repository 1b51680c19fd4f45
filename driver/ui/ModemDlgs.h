// The Remote Connection and Modem Initialization dialogs over their logic. Controls carry their
// dialog ids as object names. The Remote Connection dialog owns a platform window: its 200 ms
// timer and the messages it posts itself run on the platform's clock and queue (served from
// Qt's loop by the Qt bridge), so a virtual clock drives it in tests.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

#include "ModemInitLogic.h"
#include "RemoteConnectionLogic.h"
#include "RemoteSitesLogic.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace corbel::ui {

// Opens the help file (HELP HELPFILE) at a context; nothing when no file is set.
void ShowDriverHelp(int context);

class CModemInitDlg : public QDialog {
public:
    explicit CModemInitDlg(QWidget* parent = nullptr);

private:
    ModemInitLogic logic_;
    QComboBox* type_ = nullptr;
    QLineEdit* init_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QLineEdit* suffix_ = nullptr;
    QLineEdit* hangUp_ = nullptr;
};

class CRemoteConnectionDlg : public QDialog {
public:
    struct Hooks {
        // Remote Sites and Modem Initialization; empty: the real dialogs.
        std::function<std::optional<RemoteSite>(QWidget* parent)> runSites;
        std::function<void(QWidget* parent)> runModemInit;
    };
    CRemoteConnectionDlg(ModemLine& line, std::string number, QWidget* parent = nullptr, Hooks hooks = {});
    ~CRemoteConnectionDlg() override;

    // Opens the port and runs modally: true when a connection was made.
    bool Run();
    const RemoteConnectionLogic& logic() const { return logic_; }
    // The platform window that receives the timer and the dialog's own messages.
    HWND window() const;

private:
    class Receiver;
    void OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Render();
    void RunNested(QPushButton* button, const std::function<void()>& run);
    void reject() override;

    std::unique_ptr<Receiver> receiver_;
    Hooks hooks_;
    RemoteConnectionLogic logic_;
    bool connected_ = false;
    QLineEdit* serial_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* modemType_ = nullptr;
    QLineEdit* waiting_ = nullptr;
    QListWidget* log_ = nullptr;
    QPushButton* callRemote_ = nullptr;
    std::size_t shownLog_ = 0;
};

}  // namespace corbel::ui

// The driver's hidden window and its two modeless dialogs: the Communications Message dialog,
// shown when the datalink gives a packet up, and the features dialog.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include <platform/Window.h>

#include "FeaturesLogic.h"

class QButtonGroup;
class QComboBox;

namespace corbel::ui {

inline constexpr UINT kMsgRetransmitsExceeded = WM_USER + 100;  // 1124
inline constexpr UINT kMsgIgnored = WM_USER + 102;              // 1126
inline constexpr UINT kMsgCommMessageGone = WM_USER + 104;      // 1128
inline constexpr char kFeaturesTitle[] = "Brannoc Features";

// Says that retransmission failed; closes itself after TKVCORE RtxDialogDelay ms (7000) or on
// "OK", and then posts 1128 with 1 to its owner window. Deletes itself when closed.
class CCommMessageDlg : public QDialog {
public:
    static constexpr int kDialogId = 133;
    static constexpr std::uintptr_t kTimerId = 10;
    explicit CCommMessageDlg(HWND owner);
    ~CCommMessageDlg() override;
    HWND window() const;

private:
    class Receiver;
    void OnPlatformMessage(UINT message, WPARAM wParam);
    void EndByTimerOrOk();
    void reject() override { EndByTimerOrOk(); }

    HWND owner_;
    std::unique_ptr<Receiver> receiver_;
    bool timerRunning_ = false;
    bool closing_ = false;
};

// The hidden frame window, titled "TKV/ Application" unless told otherwise.
class CCorbelFrameWnd : public platform::Window {
public:
    explicit CCorbelFrameWnd(std::string title = "TKV/ Application");
    ~CCorbelFrameWnd() override;
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The Communications Message dialog while one is shown.
    CCommMessageDlg* commMessage() const { return commMessage_; }

private:
    CCommMessageDlg* commMessage_ = nullptr;
};

// The features dialog over FeaturesLogic: modeless, no owner, with a platform window titled
// "Brannoc Features" so that it can be found by its caption.
class CFeaturesDlg : public QDialog {
public:
    CFeaturesDlg(DriverUiSettings& settings, FeaturesTarget& target);
    ~CFeaturesDlg() override;
    const FeaturesLogic& logic() const { return logic_; }
    // Opening again after "Exit" closed the window: the access settings are read anew, the
    // radio choices stay as they were.
    void Reopen();

private:
    void Check();
    void Close();
    FeaturesLogic logic_;
    std::unique_ptr<platform::Window> titleWindow_;
    QComboBox* combo_ = nullptr;
    std::vector<QButtonGroup*> groups_;
};

}  // namespace corbel::ui

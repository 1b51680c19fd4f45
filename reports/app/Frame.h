#pragma once
// The main frame's logic (window class "Lorrimer - RptDoc"): disabled until the link notice
// (category 97, message 1037), except in Stand Alone mode; after 300 ticks of timer 1 without the
// notice it tells the engineer and closes the tool. WM_CLOSE posted to it (by the close-event
// thread) closes the main window.
#include "LorrimClient.h"
#include "platform/Window.h"

namespace lorrim {

class FrameUi {
public:
    virtual ~FrameUi() = default;
    virtual void EnableFrame(bool on) = 0;
    virtual void ShowNormal() = 0;
    virtual void CloseFrame() = 0;
};

inline constexpr int kCoreTicks = 300;

class CMainFrame : public platform::Window {
public:
    CMainFrame(LorrimClient& client, FrameUi& ui);
    ~CMainFrame() override;

    // Creation: Stand Alone enables at once; the link notice is asked for and timer 1 started.
    void OnCreate();
    // Whenever the frame is shown.
    void OnShow();
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool Enabled() const { return enabled_; }
    int Ticks() const { return ticks_; }

private:
    LorrimClient& client_;
    FrameUi& ui_;
    bool enabled_ = false;
    bool registered_ = false;
    int ticks_ = 0;
};

}  // namespace lorrim

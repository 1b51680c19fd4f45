// The Remote Connection dialog without widgets: resets the modem, initialises it, dials (or
// answers a ring) and waits for the connection, stepped by the dialog's 200 ms timer. Commands
// and time-outs travel as messages the dialog posts to itself, as the window would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "DialNumber.h"

#include <platform/Types.h>

namespace corbel::ui {

// What the dialog needs of the driver's line.
class ModemLine {
public:
    virtual ~ModemLine() = default;
    // SetSerialPortEx(0): the datalink lets go of the port.
    virtual void CloseDatalinkPort() = 0;
    virtual void SetLinkHeld(bool held) = 0;
    // Opens the port at 19200 baud (showing the port's own message when it fails).
    virtual bool OpenLine() = 0;
    // Bytes already waiting in the input queue, up to max; never waits.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
    virtual bool Write(const std::uint8_t* bytes, std::size_t n) = 0;
    // From now on a carrier change declares the link lost.
    virtual void ArmCarrierWatch() = 0;
    virtual void SetPingMiss(int count) = 0;
    virtual void PurgeInputAndOutput() = 0;
};

inline constexpr char kDefaultModemInit[] = "AT&FE0&C1&D2%C0&Q0S95=3";

using corbel::IsDialableNumber;

class RemoteConnectionLogic {
public:
    enum : int {
        kDialogId = 116,
        kSerialId = 1000,
        kLocationId = 1002,
        kPhoneId = 1006,
        kModemTypeId = 1007,
        kWaitingId = 1041,
        kLogId = 1042,
        kCallRemoteId = 1008,
        kHangUpId = 1046,
        kSelectId = 1067,
        kModemId = 1068,
        kHelpId = 1066,
        kExitId = 2,
    };
    // Messages to itself.
    static constexpr UINT kTimeoutMessage = WM_USER + 101;  // wParam 1 response, 3 dial pause
    static constexpr UINT kSendMessage = WM_USER + 103;     // lParam 1: with a carriage return
    static constexpr int kTickMs = 200;

    enum State : int {
        kIdle = 0,
        kInitSent = 1,
        kExtraInitSent = 2,
        kDialling = 4,
        kEscapeSent = 5,
        kResetSent = 6,
        kHangUpSent = 7,
        kAnswering = 9,
        kConnected = 10,
    };

    struct Hooks {
        std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> post;  // to itself
        std::function<void(bool connected)> end;                               // ends the dialog
    };

    struct Fields {
        std::string serial = "None";
        std::string location = "None";
        std::string phone = "None";
        std::string modemType = "None";
    };

    RemoteConnectionLogic(ModemLine& line, Hooks hooks, std::string number);

    // Opening; false when the port could not be opened (the dialog has then ended as cancelled).
    // On true the caller starts the 200 ms timer.
    bool Open();
    // The 200 ms timer.
    void Tick();
    void OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void CallRemote();
    void HangUp();
    void Exit();
    // After Remote Sites: the chosen site, shown.
    void TakeSite(const std::string& serial, const std::string& phone, const std::string& location);
    // After Modem Initialization: the modem type and both initialisation commands again.
    void ReloadModemSettings();
    // The shown fields as the engineer edited them.
    Fields& fields() { return fields_; }

    State state() const { return state_; }
    bool callRemoteEnabled() const { return callRemoteEnabled_; }
    const std::string& waitingText() const { return waitingText_; }
    const std::vector<std::string>& log() const { return log_; }
    const std::string& modemInit() const { return modemInit_; }
    const std::string& extraInit() const { return extraInit_; }
    bool autoAnswer() const { return autoAnswer_; }
    bool ended() const { return ended_; }

private:
    void Send(const std::string& command, bool withReturn);
    void Evaluate(const std::string& line);
    void Dial();
    void OnTimeout();
    void End(bool connected);
    void StartTimeout(int ms) { timeout_ = ms; }

    ModemLine& line_;
    Hooks hooks_;
    Fields fields_;
    std::string givenNumber_;
    bool dialWhenReady_ = false;
    bool autoAnswer_ = false;
    std::string modemInit_;
    std::string extraInit_;
    // Commands posted and not yet written, oldest first: each send message writes its own, even
    // when a later command is posted before the first message is handled.
    std::deque<std::string> commands_;
    std::string received_;
    State state_ = kIdle;
    int timeout_ = 0;
    int dialPause_ = 0;
    int waiting_ = 0;
    std::string waitingText_ = "0";
    bool callRemoteEnabled_ = false;
    std::vector<std::string> log_;
    bool ended_ = false;
};

}  // namespace corbel::ui

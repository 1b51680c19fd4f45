/*
 * Takes a modem through hang-up, initialisation and dialling as a state machine: Tick reads reply
 * lines and counts the time down, OnMessage writes the queued commands and handles the time-outs.
 * Open starts the hang-up sequence +++, ATZ, ATH0; the OK to ATH0 enables calling, and a number
 * given at construction is then dialled by itself. In the escape, reset and connected states a
 * time-out is the normal step forward; while initialising, dialling, answering or waiting for the
 * hang-up's OK it means failure.
 */
#include "RemoteConnectionLogic.h"

#include <platform/MessageBox.h>
#include <platform/profile.h>

#include <cstring>
#include <vector>

#include "Settings.h"

namespace corbel::ui {
namespace {

constexpr char kReceivedStart[] = "<< ";
constexpr std::size_t kReceivedStartLength = 3;

constexpr char kNotResponding[] =
    "Modem not responding\n  Try hanging up again\n                and/or\n  Check port Selection";
constexpr char kCannotInitialize[] =
    "       Could not initialize modem\n      Check the initialization string\n"
    "for your particular modem modem\n                 and try again.";
constexpr char kNoConnection[] = "Cannot establish a reliable\n            connection.\n ";
constexpr char kNotDialable[] =
    "The phone number holds characters that cannot be dialled.\n"
    "Use only digits, blanks and * # , ( ) - ! @ W P T.";

void StandardBox(const char* text, UINT extra = 0) {
    MessageBox(0, text, "Corbelink", MB_OK | MB_ICONEXCLAMATION | extra);
}

// The modem type is the section name in the modem type file; a type without an InitString there
// gets the default command. The count returned leaves out the closing null, so it is the string's
// length.
std::string ModemTypeInit(const std::string& type) {
    std::vector<char> buffer(512);
    const uint32_t n = GetPrivateProfileString(type.c_str(), "InitString", kDefaultModemInit, buffer.data(),
                                               static_cast<uint32_t>(buffer.size()), kModemTypeFile);
    return std::string(buffer.data(), n);
}

}  // namespace

// The line is held by reference and must outlive this object. hooks.post has to be set, as it is
// called without a test; hooks.end may be empty.
RemoteConnectionLogic::RemoteConnectionLogic(ModemLine& line, Hooks hooks, std::string number)
    : line_(line), hooks_(std::move(hooks)), givenNumber_(std::move(number)) {}

bool RemoteConnectionLogic::Open() {
    callRemoteEnabled_ = false;
    waitingText_ = "0";
    // The datalink gives up the port first, so that OpenLine below can take it for the modem.
    line_.CloseDatalinkPort();
    received_ = kReceivedStart;
    dialWhenReady_ = !givenNumber_.empty();
    line_.SetLinkHeld(true);
    SettingInt("MODEM", "BaudRate", 19200);  // read, as ever; the port always runs at 19200
    autoAnswer_ = SettingInt("MODEM", "TvkAutoAnswer", 0) != 0;
    if (!line_.OpenLine()) {
        End(false);
        return false;
    }
    ReloadModemSettings();
    fields_.phone = givenNumber_.empty() ? SettingText("MODEM", "LastNumber", "No Entry") : givenNumber_;
    fields_.location = SettingText("MODEM", "LastName", "No Entry");
    fields_.serial = SettingText("MODEM", "LastSerialNum", "No Entry");
    HangUp();
    return true;
}

void RemoteConnectionLogic::ReloadModemSettings() {
    fields_.modemType = SettingText("MODEM", "Modem Type", "Standard");
    modemInit_ = ModemTypeInit(fields_.modemType);
    extraInit_ = SettingText("MODEM", "InitString", "");
}

void RemoteConnectionLogic::Tick() {
    if (ended_) return;
    // Received bytes, one at a time: CR or LF ends a line.
    std::uint8_t byte = 0;
    while (!ended_ && line_.Read(&byte, 1) == 1) {
        if (byte == '\r' || byte == '\n') {
            std::string line;
            line.swap(received_);
            received_ = kReceivedStart;
            // A reply ending in CR LF gives one line: CR closes it, and LF then finds just the
            // three-character start and is dropped.
            if (line.size() > kReceivedStartLength) {
                log_.push_back(line);
                Evaluate(line);
            }
        } else {
            received_ += static_cast<char>(byte);
        }
    }
    if (ended_) return;
    if (dialPause_ > 0) {
        // Posted on the tick that uses up the rest: 2000 makes ten ticks, about two seconds.
        if (dialPause_ <= kTickMs) hooks_.post(kTimeoutMessage, 3, 0);
        dialPause_ -= kTickMs;
    }
    // The response time-out loses only 100 per tick, so it lasts twice its nominal value.
    if (timeout_ > 0) {
        // 5000 makes 50 ticks, about ten seconds. The value then falls to zero, so the message is
        // posted once.
        if (timeout_ <= 100) hooks_.post(kTimeoutMessage, 1, 0);
        timeout_ -= 100;
    }
    if (state_ == kDialling) {
        // Counts on the time-out's scale, ten ticks to each shown unit: the display nears 60 as
        // the 60000 of a call run out.
        waiting_ += 100;
        const std::string shown = std::to_string(waiting_ / 1000);
        if (shown != waitingText_) waitingText_ = shown;
    }
}

void RemoteConnectionLogic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (ended_) return;
    if (message == kSendMessage) {
        if (commands_.empty()) return;
        std::string bytes = std::move(commands_.front());
        commands_.pop_front();
        log_.push_back(">> " + bytes);
        if (lParam == 1) bytes += '\r';
        line_.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } else if (message == kTimeoutMessage) {
        if (wParam == 1) OnTimeout();
        if (wParam == 3) Dial();
    }
}

void RemoteConnectionLogic::Send(const std::string& command, bool withReturn) {
    commands_.push_back(command);
    hooks_.post(kSendMessage, 0, withReturn ? 1 : 0);
}

// Replies are matched by substring, so the start mark and any text around the word do not matter.
// A reply that does not fit the state changes nothing, and the running time-out decides.
void RemoteConnectionLogic::Evaluate(const std::string& line) {
    auto has = [&line](const char* text) { return line.find(text) != std::string::npos; };
    switch (state_) {
        case kInitSent:
            if (has("OK")) {
                if (extraInit_.empty()) {
                    // Dial follows when the pause has run out; the initialisation's time-out runs
                    // on until Dial sets its own.
                    dialPause_ = 2000;
                } else {
                    Send(extraInit_, true);
                    state_ = kExtraInitSent;
                    StartTimeout(5000);
                }
            }
            break;
        case kExtraInitSent:
            if (has("OK")) dialPause_ = 2000;
            break;
        case kDialling:
        case kAnswering:
            if (has("CONNECT")) {
                state_ = kConnected;
                StartTimeout(4000);
            }
            break;
        case kHangUpSent:
            if (has("OK")) {
                // Stopped before CallRemote, which starts its own time-out: the other way round
                // would cancel that one.
                StartTimeout(0);
                state_ = kIdle;
                callRemoteEnabled_ = true;
                if (dialWhenReady_) {
                    // Cleared first: the hang-up after a failed call comes through here too and
                    // must not dial again.
                    dialWhenReady_ = false;
                    CallRemote();
                }
            } else if (has("RING") && autoAnswer_) {
                Send("ATA", true);
                state_ = kAnswering;
                StartTimeout(10000);
            }
            break;
        default: break;
    }
}

void RemoteConnectionLogic::CallRemote() {
    if (ended_) return;
    Send(modemInit_, true);
    state_ = kInitSent;
    StartTimeout(5000);
}

void RemoteConnectionLogic::Dial() {
    const std::string number = fields_.phone;
    if (number.empty()) return;
    if (!IsDialableNumber(number)) {
        // Nothing reaches the modem; the initialisation's time-out then reports as for no number.
        MessageBox(0, kNotDialable, "Dialing Error", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Stored before the call is made, so Open offers the number next time even if nobody answers.
    WriteSetting("MODEM", "LastNumber", number);
    WriteSetting("MODEM", "LastName", fields_.location);
    WriteSetting("MODEM", "LastSerialNum", fields_.serial);
    Send("ATDT" + number, true);
    state_ = kDialling;
    StartTimeout(60000);
    waiting_ = 0;
}

void RemoteConnectionLogic::HangUp() {
    if (ended_) return;
    // Goes out without a carriage return. No reply is looked for; OnTimeout sends ATZ when the
    // 2000 have run out.
    Send("+++", false);
    state_ = kEscapeSent;
    StartTimeout(2000);
}

void RemoteConnectionLogic::OnTimeout() {
    switch (state_) {
        case kInitSent:
        case kExtraInitSent:
            // Idle before the box, so that whatever is handled while it shows finds no call in
            // progress.
            state_ = kIdle;
            StandardBox(kCannotInitialize, MB_SYSTEMMODAL);
            break;
        case kDialling:
        case kAnswering:
            state_ = kIdle;
            HangUp();
            StandardBox(kNoConnection);
            break;
        case kEscapeSent:
            Send("ATZ", true);
            state_ = kResetSent;
            StartTimeout(1000);
            break;
        case kResetSent:
            Send("ATH0", true);
            state_ = kHangUpSent;
            StartTimeout(2000);
            break;
        case kHangUpSent:
            state_ = kIdle;
            StandardBox(kNotResponding);
            break;
        case kConnected:
            line_.ArmCarrierWatch();
            line_.SetLinkHeld(false);
            line_.SetPingMiss(0);
            line_.PurgeInputAndOutput();
            End(true);
            break;
        case kIdle: break;
    }
}

void RemoteConnectionLogic::TakeSite(const std::string& serial, const std::string& phone, const std::string& location) {
    fields_.serial = serial;
    fields_.phone = phone;
    fields_.location = location;
}

void RemoteConnectionLogic::Exit() { End(false); }

void RemoteConnectionLogic::End(bool connected) {
    if (ended_) return;
    // Set before the hook runs, so a second End from within it does nothing. Tick, OnMessage,
    // CallRemote and HangUp also return at once from now on.
    ended_ = true;
    if (hooks_.end) hooks_.end(connected);
}

}  // namespace corbel::ui

// A Hayes-compatible modem for tests, on the master side of a pseudo-terminal pair (the driver
// opens the slave). Command mode answers the commands the Remote Connection dialog sends; a dial
// or an answer ends as scripted; after CONNECT the line is a transparent pipe to a data device
// (the machine's end, for instance the datalink peer's pseudo-terminal). Pseudo-terminals have
// no modem lines, so DTR and carrier are methods the driver's modem-line seam calls in-process.
// Runs on its own thread; every call is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tkvpeer {

// The text with its letters in capitals: commands are matched without regard to letter case.
std::string Upper(std::string s);

enum class DialOutcome { Connect, Busy, NoCarrier, Error, NoAnswer };

struct ModemScript {
    bool silent = false;         // answers nothing at all in command mode
    bool errorOnVendor = false;  // ERROR to commands with '&' or '%' (a vendor init string)
    DialOutcome dial = DialOutcome::Connect;
    std::uint32_t dialDelayMs = 300;    // from the dial command to its outcome
    std::uint32_t answerDelayMs = 300;  // from ATA to CONNECT
    std::uint32_t guardMs = 1000;       // silence around "+++" in data mode
    std::string connectText = "CONNECT 19200";
};

class FakeHayesModem {
public:
    using Clock = std::chrono::steady_clock;

    explicit FakeHayesModem(ModemScript script = {});
    ~FakeHayesModem();
    FakeHayesModem(const FakeHayesModem&) = delete;
    FakeHayesModem& operator=(const FakeHayesModem&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    void SetScript(const ModemScript& script);
    // After CONNECT, bytes go to and come from this device (opened then, raw). Empty: bytes from
    // the PC are only recorded.
    void SetDataDevice(const std::string& path);
    // Sends RING now.
    void Ring();
    // The far end calls at the next reset: RING comes before the OK of the next ATH.
    void RingAtNextHangUp();
    // The far end hangs up: NO CARRIER, no carrier.
    void FarHangUp();
    // Writes bytes to the PC as they are (a modem's stray output, the far end's data).
    void SendRaw(const std::string& bytes);

    // The modem lines. Dropping DTR while a connection stands hangs up (&D2): NO CARRIER, no
    // carrier.
    void SetDtr(bool on);
    bool Dtr() const;
    bool Carrier() const;

    // Observations.
    std::vector<std::string> Commands() const;  // command lines from "AT" on, in order
    std::string LastDialled() const;            // the number of the last dial command
    bool InDataMode() const;
    std::string DataFromPc() const;  // bytes received in data mode (without a device)
    int Hangups() const;             // connections ended by DTR, ATH or ATZ
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;
    // Waits for a command line that starts with prefix (letter case ignored).
    bool WaitCommand(const std::string& prefix, std::chrono::milliseconds timeout) const;

private:
    enum class Mode { Command, Dialling, Answering, Data };
    void Loop();
    void Wake();
    void OnPcBytesLocked(const char* bytes, std::size_t n, Clock::time_point now);
    void OnCommandLocked(const std::string& line, Clock::time_point now);
    void ConnectLocked();
    void HangUpLocked(bool sayNoCarrier);
    void ReplyLocked(const std::string& text);
    void WriteMasterLocked(const std::string& bytes);
    int NextTimeoutLocked(Clock::time_point now) const;
    void TimersLocked(Clock::time_point now);

    int master_ = -1;
    int slave_ = -1;  // kept open so the master never reads end-of-file while the driver reopens
    int wakeFd_ = -1;
    std::string slavePath_;
    std::thread thread_;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    ModemScript script_;
    std::string dataPath_;
    int dataFd_ = -1;
    Mode mode_ = Mode::Command;
    bool echo_ = true;
    bool dtr_ = false;
    bool carrier_ = false;
    std::string line_;
    Clock::time_point due_{};  // the dial's or the answer's outcome
    // Escape detection in data mode.
    Clock::time_point lastRx_{};
    int plusCount_ = 0;
    Clock::time_point escapeDue_{};
    bool escapePending_ = false;
    std::vector<std::string> commands_;
    std::string lastDialled_;
    std::string dataFromPc_;
    int hangups_ = 0;
    bool ringAtHangUp_ = false;
};

}  // namespace tkvpeer

// The modem-control lines of a serial port, behind an interface: pseudo-terminals have none, so
// tests put a shared in-process object in their place.
#pragma once

namespace corbel {

class ModemLines {
public:
    virtual ~ModemLines() = default;
    virtual void SetDtr(int fd, bool on) = 0;
    virtual void SetRts(int fd, bool on) = 0;
    // Data carrier detect (RLSD).
    virtual bool Carrier(int fd) = 0;
};

// The lines of a real serial device, through ioctl; failures (a device without lines) are
// ignored, and its carrier is present until the device reports a hang-up (the far end of a
// pseudo-terminal closed).
class TtyModemLines : public ModemLines {
public:
    void SetDtr(int fd, bool on) override;
    void SetRts(int fd, bool on) override;
    bool Carrier(int fd) override;
};

}  // namespace corbel

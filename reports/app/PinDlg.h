#pragma once
// The logon dialog's logic (DIALOG 102 "Enter PIN Number"): reads the machine serial number,
// fills or opens the serial field by the connection type, checks the typed serial, asks the
// accounting service for the PIN's account and then for its ZNA flag, the engineer's rights.
// A platform window, so replies reach it; the widgets sit behind PinUi.
#include <string>

#include "LorrimClient.h"
#include "platform/Window.h"

namespace lorrim {

class PinUi {
public:
    virtual ~PinUi() = default;
    virtual void SetSerialField(const std::string& text, bool enabled) = 0;
    virtual void ClearPin() = 0;
    // Ends the dialog with OK.
    virtual void CloseOk() = 0;
};

class CPinDlg : public platform::Window {
public:
    CPinDlg(LorrimClient& client, PinUi& ui);

    // The dialog opens: records the connection type, then reads the machine serial number.
    void OnInitDialog();
    // "Verify PIN".
    void OnVerify(const std::string& pin, const std::string& typedSerial);

    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool Rights() const { return rights_; }
    const std::string& MachineSerial() const { return machineSerial_; }
    std::int32_t ConnectionType() const { return connectionType_; }

private:
    LorrimClient& client_;
    PinUi& ui_;
    std::string machineSerial_;
    std::int32_t connectionType_ = 3;
    bool rights_ = false;
};

}  // namespace lorrim

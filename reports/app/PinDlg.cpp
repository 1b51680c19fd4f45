/*
 * Runs the logon as a chain of requests whose replies come back through onMessage. Opening the
 * dialog posts the serial read, and its reply fills machineSerial_ before the serial field is set.
 * OnVerify compares the typed serial with that value and sends the PIN; the account reply leads to
 * the rights request, and the rights reply closes the dialog.
 */
#include "PinDlg.h"

#include "LorrimMessages.h"
#include "LorrimTexts.h"
#include "Records.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"

namespace lorrim {

namespace {
// Both lists are sent with a count of 1, which must change along with the array's length.
std::uint32_t kSerialList[] = {136};
std::uint32_t kRightsList[] = {116};
}  // namespace

CPinDlg::CPinDlg(LorrimClient& client, PinUi& ui)
    : platform::Window("", "Enter PIN Number"), client_(client), ui_(ui) {}

void CPinDlg::OnInitDialog() {
    connectionType_ = client_.GetConnectionType();
    PostMessage(handle(), kPinReadSerial, 0, 0);
}

void CPinDlg::OnVerify(const std::string& pin, const std::string& typedSerial) {
    if (typedSerial != machineSerial_) {
        MessageBox(0, text::kSerialRefused, text::kAppTitle, MB_OK);
        return;
    }
    client_.TripleAIfcGetAccountV1(handle(), kPinAccountReturn, pin.c_str());
    // The PIN is not kept once it has been sent.
    ui_.ClearPin();
}

LRESULT CPinDlg::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kPinReadSerial: client_.SMServiceLOAValues(handle(), kPinSerialReply, {1, kSerialList}); return 0;
        case kPinSerialReply:
            // A null reply, or one without attribute 136, leaves machineSerial_ unchanged, and the
            // field is still set afterwards.
            if (const auto* seq = reinterpret_cast<const orvelxdr::SMServiceAVPSeq*>(lParam))
                for (std::uint32_t i = 0; i < seq->count; ++i)
                    if (seq->items[i].value.attributeId == 136) {
                        const char* s = seq->items[i].value.arm.serialNumberValue.serialNumber;
                        // A std::string cannot be built from a null pointer, so null becomes
                        // empty.
                        machineSerial_ = s ? s : "";
                        break;
                    }
            PostMessage(handle(), kPinSetSerial, 0, 0);
            return 0;
        case kPinSetSerial:
            // Types 0 and 2 show the machine's serial locked, type 1 opens an empty field for
            // typing, and other values leave the field alone.
            if (connectionType_ == 0 || connectionType_ == 2)
                ui_.SetSerialField(machineSerial_, false);
            else if (connectionType_ == 1)
                ui_.SetSerialField("", true);
            return 0;
        case kPinAccountReturn: {
            const auto* r = reinterpret_cast<const orvelxdr::TripleAAccountReturn*>(lParam);
            if (!r) return 0;
            if (r->enumValue != 0) {
                // The dialog stays open, so another PIN can be entered.
                MessageBox(0, text::kPinRefused, text::kAppTitle, MB_OK);
                return 0;
            }
            orvelxdr::TripleAAccountLOAParameters p{};
            p.accountId.accountType = 0;
            p.accountId.accountNumber = r->accountId.accountNumber;
            p.attributeSeq = {1, kRightsList};
            client_.TripleAIfcAccountLOAValuesV1(handle(), kPinRights, p);
            return 0;
        }
        case kPinRights: {
            const auto* seq = reinterpret_cast<const orvelxdr::TripleAAccountAVPSeq*>(lParam);
            if (!seq) return 0;
            // The dialog closes with OK whether or not the flag is set; the caller learns the
            // result from Rights().
            rights_ = CAccount(*seq).zna;
            ui_.CloseOk();
            return 0;
        }
        default: return platform::Window::onMessage(message, wParam, lParam);
    }
}

}  // namespace lorrim

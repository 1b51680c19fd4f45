/*
 * Decides what the trace window stores and reports each change back as a LineUpdate for the dialog
 * to apply. Radio clicks change the mode, and arriving lines change the stored text and the scroll
 * target.
 */
#include "ui/TracingDlgLogic.h"

namespace tkv {

int TracingDlgLogic::ModeOfRadio(int controlId) {
    switch (controlId) {
        case kNormalId: return kTraceNormal;
        case kVerboseId: return kTraceVerbose;
        case kNoTracingId: return kTraceNoTracing;
        case kRpcId: return kTraceRpc;
        case kTftpId: return kTraceTftp;
        default: return -1;
    }
}

bool TracingDlgLogic::OnRadio(int controlId) {
    const int mode = ModeOfRadio(controlId);
    if (mode < 0 || mode == mode_) return false;
    mode_ = mode;
    return true;
}

int TracingDlgLogic::CheckedRadioId() const {
    // Indexed by the mode number itself, so the order matters.
    static constexpr int kGroup[] = {kNormalId, kVerboseId, kNoTracingId, kRpcId, kTftpId};
    const int index = CheckedRadioIndex();
    return index < 0 ? 0 : kGroup[index];
}

TracingDlgLogic::LineUpdate TracingDlgLogic::AddLine(const TraceLine& line) {
    LineUpdate update;
    const int index = static_cast<int>(lines_.size());
    // Indexes 0 to 1000 are appended, so 1001 lines fit. The next line, index 1001, empties the
    // store and is dropped too; the one after it becomes row 0.
    if (index > kLastLineIndex) {
        lines_.clear();
        update.cleared = true;
        if (line.scroll) update.scrollTo = 0;
    } else {
        lines_.push_back(line.text);
        update.appended = true;
        if (line.scroll) update.scrollTo = index;
    }
    if (update.scrollTo >= 0) scrollTarget_ = update.scrollTo;
    return update;
}

void TracingDlgLogic::Clear() {
    lines_.clear();
    scrollTarget_ = -1;
}

}  // namespace tkv

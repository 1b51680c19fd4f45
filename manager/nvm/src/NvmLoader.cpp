#include "nvm/NvmLoader.h"

#include <cstdlib>
#include <string>

#include "nvm/ModuleKinds.h"
#include "nvm/NvmCsvFile.h"

namespace nvm {

namespace {

constexpr uint32_t kTkvClient = 18;
constexpr uint32_t kDiagnosticsService = 2;
constexpr uint32_t kByteArray = 9;
constexpr int32_t kRunCeiling = 100;

orvelxdr::DiagActivityParams Activity() {
    orvelxdr::DiagActivityParams a{};
    a.serviceId = kTkvClient;
    a.enumValue = 0;
    a.serviceId2 = kDiagnosticsService;
    a.diagRequestStatus = {5, 1};
    return a;
}

// A decimal integer as atoi reads it, kept to 32 bits.
int32_t Decimal(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

CNvmLoader::CNvmLoader(HWND owner, std::uintptr_t guardTimer, NvmLoaderCalls& calls)
    : calls_(calls), owner_(owner), guardTimer_(guardTimer) {
    rangeMax_ = Decimal(calls_.ProfileString("NVM", "MAXPRINTENGINERANGE", "16", 260));
}

uint32_t CNvmLoader::Total() const { return reader_ ? static_cast<uint32_t>(reader_->Locations().GetCount()) : 0; }

void CNvmLoader::Post(HWND window, UINT message, WPARAM wParam) {
    if (window) calls_.Post(window, message, wParam, 0);
}

uint32_t CNvmLoader::Low16(int32_t index) { return static_cast<uint32_t>(index) & 0xFFFF; }

void CNvmLoader::TraceCut(int32_t index) {
    const uint32_t full = static_cast<uint32_t>(index);
    if (full > 0xFFFF)
        calls_.Trace("NVM load: location index " + std::to_string(full) + " sent as " + std::to_string(full & 0xFFFF));
}

void CNvmLoader::Start(HWND replyWindow, UINT replyMessage, CNvmCsvFile* reader) {
    reader_ = reader;
    replyWindow_ = replyWindow;
    replyMessage_ = replyMessage;
    const bool empty = Total() == 0;
    const bool marker = !empty && reader_->Locations().At(0).name == "0";
    if (empty || marker) {
        // Nothing to load: no Enter (and no Warning dialog) for it. A load this one replaces is
        // left as any other end leaves it.
        Finish(marker);
        return;
    }
    running_ = true;
    if (entered_) {
        Step(false);
        return;
    }
    if (entersOut_ == 0) {
        // Not entered yet: enter. The first step waits for the answer. An Enter still unanswered
        // (a restart before it came) is not sent again: its answer starts this load, and the one
        // Enter is matched by one Exit.
        ++entersOut_;
        if (!calls_.EnterIntrusiveRoutine(owner_, kNvmEnterReply, Activity())) {
            // Refused at once: no answer will come to start the load.
            --entersOut_;
            calls_.Trace("NVM load: the intrusive routine could not be entered; load ended");
            Finish(false);
            return;
        }
    }
    if (!registered_) {
        calls_.RegisterForNotify(owner_, kNvmNotifyReply, kNvmNotifyCategory);
        registered_ = true;
    }
}

void CNvmLoader::Step(bool continuing) {
    for (;;) {
        if (!reader_) return;
        CNvmObList& list = reader_->Locations();
        const std::size_t count = list.GetCount();
        const uint32_t total = static_cast<uint32_t>(count);
        if (!continuing) {
            cursor_ = groupStart_ = 0;
            done_ = 0;
            groupSize_ = 0;
        } else {
            done_ += static_cast<uint32_t>(groupSize_);
            groupSize_ = 0;
            groupStart_ = cursor_;
        }
        if (cursor_ >= count) {
            done_ = total;
            Finish(false);
            return;
        }
        const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(done_) * 100 / (total ? total : 1));
        if (list.At(cursor_).name == "0") {
            done_ = total;
            Finish(true);
            return;
        }
        Post(replyWindow_, replyMessage_, percent);

        // The run from F at the cursor.
        const CNVMLoc& first = list.At(cursor_);
        uint32_t startIndex = Low16(first.index);
        uint32_t endIndex = startIndex;
        int32_t runCount = 0;
        std::size_t lastTaken = cursor_;  // the last location the run took, counted or not
        for (std::size_t i = cursor_; i < count; ++i) {
            const CNVMLoc& loc = list.At(i);
            const CNVMLoc* next = i + 1 < count ? &list.At(i + 1) : nullptr;
            if (loc.serviceId != first.serviceId || loc.moduleKind != first.moduleKind) break;
            lastTaken = i;
            const bool endNow = loc.name == "EndNow";
            if (endNow) {
                ++runCount;  // counted, but neither the end index nor the cursor moves
            } else {
                cursor_ = i + 1;
                if (loc.valueType == kByteArray) {
                    // A byte array is never asked; it may move the run's start past itself.
                    if (next && next->valueType == kByteArray) continue;
                    if (runCount == 0 && next) {
                        startIndex = endIndex = Low16(next->index);
                        continue;
                    }
                    break;
                }
                endIndex = Low16(loc.index);
                TraceCut(loc.index);  // once for each location a request covers
                ++runCount;
            }
            const bool ends = !next || static_cast<uint32_t>(next->index) != static_cast<uint32_t>(loc.index) + 1u ||
                              runCount >= rangeMax_ || runCount >= kRunCeiling;
            if (ends) break;
        }
        // The cursor stays on an "EndNow" the run counted: when the run ended on it (whatever ended
        // the run, the next location's service or module too), the next run would start on it again
        // and count it again. Pass every location the run took.
        if (runCount > 0 && cursor_ <= lastTaken) cursor_ = lastTaken + 1;

        if (runCount == 0) {
            // Only byte arrays: nothing to ask.
            continuing = true;
            continue;
        }

        orvelxdr::DiagCommandParams request{};
        request.serviceId = 0;  // the forwarding fills in the requester
        request.enumValue = 0;
        request.serviceId2 = first.serviceId;
        request.diagRequestStatus = {4, 2};
        request.diagCommandUnion.code = 4;
        orvelxdr::DiagCmd3Params& command = request.diagCommandUnion.arm.diagCmd3Params;
        command.serviceId = kTkvClient;
        command.serviceId2 = first.serviceId;
        UINT reply = kNvmEngineReply;
        if (IsNvmModuleKind(first.moduleKind)) {
            command.moduleEntry.moduleKind = first.moduleKind;
            command.moduleEntry.moduleId = {first.moduleId.first, first.moduleId.second};
            reply = kNvmModuleReply;
        }
        command.jobId = {startIndex, endIndex};
        groupSize_ = runCount;
        ++outstanding_;
        calls_.StartTimer(owner_, guardTimer_, kNvmGuardMs);
        calls_.PerformAction(owner_, reply, request);
        return;
    }
}

bool CNvmLoader::OnAnswer(UINT message) {
    if (message == kNvmEnterReply) {
        if (entersOut_ == 0) return true;  // not ours
        --entersOut_;
        if (entered_) return true;  // a second Enter's answer
        if (running_) {
            entered_ = true;
            Step(false);
        } else {
            // The load ended (an empty restart) before the routine was entered: leave it again.
            calls_.ExitIntrusiveRoutine(owner_, 0, Activity());
            calls_.Trace("NVM load: intrusive routine entered after its load ended; left again");
        }
        return true;
    }
    if (message != kNvmModuleReply && message != kNvmEngineReply) return false;
    if (outstanding_ == 0) return true;
    --outstanding_;
    // Answers of a load that a restart replaced are still out: this one is theirs.
    if (outstanding_ != 0 || !running_ || !entered_) return true;
    calls_.StopTimer(owner_, guardTimer_);
    Step(true);
    return true;
}

void CNvmLoader::OnGuardTimer() {
    calls_.StopTimer(owner_, guardTimer_);
    if (!running_ || outstanding_ == 0) return;
    calls_.Trace("NVM load: no answer to a location request within 15 s; load ended");
    // The lost answer is not waited for by the next load.
    outstanding_ = 0;
    Finish(false);
}

void CNvmLoader::Finish(bool markerOrder) {
    calls_.StopTimer(owner_, guardTimer_);
    if (entered_) calls_.ExitIntrusiveRoutine(owner_, 0, Activity());
    if (registered_) calls_.UnRegisterForNotify(owner_, kNvmNotifyReply, kNvmNotifyCategory);
    running_ = false;
    entered_ = false;
    registered_ = false;
    if (markerOrder) {
        Post(owner_, kNvmEndNotice, 0);
        Post(replyWindow_, replyMessage_, 100);
    } else {
        Post(replyWindow_, replyMessage_, 100);
        Post(owner_, kNvmEndNotice, 0);
    }
}

}  // namespace nvm

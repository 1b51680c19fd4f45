#pragma once
// The frame's subscription registry: the program-wide Subscriptions behind the frame's calls.
// The frame hands it the machine's call-backs (their lParam the decoded record the stack sent),
// the link status before its own handling, the link loss and the manager's notices; the server
// hands it procedures 4 to 9 (Routines()).
#include <memory>

#include "Standins.h"
#include "Subscriptions.h"

namespace trellan {

class FrameRegistry final : public SubscriptionRegistry {
public:
    FrameRegistry(EnsSeam& ens, ReplyRecordTable& records) : subscriptions_(ens, records) {}

    void FanOutLinkStatus(WPARAM wParam, LPARAM lParam) override { subscriptions_.FanOutLinkStatus(wParam, lParam); }
    void PurgeEventSubscriptions() override { subscriptions_.PurgeEventSubscriptions(); }
    void LinkDown() override { subscriptions_.LinkDown(); }
    bool NotifyLinkEstablished() override { return subscriptions_.NotifyLinkEstablished(); }
    bool NotifyStackFailed() override { return subscriptions_.NotifyStackFailed(); }
    bool NotifyConfigurationRead() override { return subscriptions_.NotifyConfigurationRead(); }
    void OnMachineNotify(WPARAM wParam, LPARAM lParam) override {
        subscriptions_.OnMachineNotify(static_cast<std::uint32_t>(wParam), reinterpret_cast<const void*>(lParam));
    }
    void OnMachineEvent(WPARAM wParam, LPARAM lParam) override {
        subscriptions_.OnMachineEvent(static_cast<std::uint32_t>(wParam), reinterpret_cast<const void*>(lParam));
    }

    Subscriptions& Routines() { return subscriptions_; }

private:
    Subscriptions subscriptions_;
};

}  // namespace trellan

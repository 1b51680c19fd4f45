// The services' edge to the RPC engine: the reply-handler base the engine completes, and the
// call entry the exports hand their calls to. The stack binds the entry to its RPC clients;
// tests bind it to a fake.
#pragma once

#include <cstdint>

#include "OrvelXdr.hpp"

namespace tkv::svc {

inline constexpr std::uint32_t kDefaultTimeoutMs = 15000;

// The base of every reply handler. The engine clears `success` and calls ResetResult before it
// decodes a reply into `decodeTarget` with `coder`, sets `success` when the decode worked, calls
// Complete exactly once per call, then runs the coder in free mode over the target.
class ReplyHandlerBase {
 public:
  ReplyHandlerBase(std::uint32_t timeoutMs, void* decodeTarget, XdrCoder coder)
      : timeoutMs(timeoutMs), decodeTarget(decodeTarget), coder(coder) {}
  virtual ~ReplyHandlerBase() = default;
  virtual void Complete(std::uint32_t program, std::uint32_t procedure) = 0;
  virtual void ResetResult() {}

  std::uint32_t timeoutMs;
  void* decodeTarget;
  XdrCoder coder;
  bool success = false;
  void* owner = nullptr;
};

// Where the exports send their calls. Enter and Leave bracket one export's entry into the
// stack, inside the stack lock.
class ServiceRpc {
 public:
  virtual ~ServiceRpc() = default;
  virtual void Enter() {}
  virtual void Leave() {}
  // Encodes the call before it returns; the handler's Complete reports the outcome, possibly
  // before Call returns.
  virtual void Call(std::uint32_t program, std::uint32_t procedure, const void* arguments,
                    XdrCoder coder, ReplyHandlerBase* handler) = 0;
};

}  // namespace tkv::svc

#pragma once
// The cross-process half of FindWindow by class (SingleInstance.cpp).
#include <string>

#include "platform/Types.h"

namespace platform::detail {

// The window named by the live process of this user that holds the class's claim, else 0.
// Never waits for the holder: a look at the claim's record and a non-blocking connect.
HWND FindClaimedWindow(const std::string& className);

}  // namespace platform::detail

#pragma once
// Thread and process identities. Thread ids are the kernel's, so they are unique on the machine.
#include "platform/Export.h"
#include "platform/Types.h"

PLATFORM_API DWORD GetCurrentThreadId();
PLATFORM_API DWORD GetCurrentProcessId();

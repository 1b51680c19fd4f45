// The start-up and session exports, through the installed library object.
#include "Selvane32.h"
#include "SelvaneLibrary.h"

using selvane::SelvaneLibrary;
using selvane::WithLibrary;

// The first two arguments are unnamed and dropped; loadType and extraText go on to the library. A
// caller gets -1 when no usable library is installed.
SELVANE_API int32_t InitSystem(int32_t, int32_t, int32_t loadType, const char* extraText) {
    return WithLibrary<int32_t>(-1, [&](SelvaneLibrary& l) { return l.InitSystem(loadType, extraText); });
}

// Shares InitSystem's failure value of -1, where the session calls below fail with 0.
SELVANE_API int32_t InitSelvaneDLL(int32_t, int32_t, int32_t loadType) {
    return WithLibrary<int32_t>(-1, [&](SelvaneLibrary& l) { return l.InitSelvaneDLL(loadType); });
}

SELVANE_API int32_t RegisterToTrellanEx(int32_t retry) {
    return WithLibrary<int32_t>(0, [&](SelvaneLibrary& l) { return l.RegisterToTrellanEx(retry); });
}

SELVANE_API int32_t PingTrellan(void) {
    return WithLibrary<int32_t>(0, [](SelvaneLibrary& l) { return l.PingTrellan(); });
}

// Goes through PingTrellan, not RegisterToTrellanEx, so there is no retry argument and a missing
// library gives PingTrellan's 0.
SELVANE_API int32_t RegisterToTrellan(void) { return PingTrellan(); }

SELVANE_API int32_t UnconditionalShutdown(void) {
    return WithLibrary<int32_t>(0, [](SelvaneLibrary& l) { return l.UnconditionalShutdown(); });
}

SELVANE_API int32_t SelvaneTerminateSession(void) {
    return WithLibrary<int32_t>(0, [](SelvaneLibrary& l) { return l.SelvaneTerminateSession(); });
}

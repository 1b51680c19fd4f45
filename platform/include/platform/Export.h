#pragma once
// Symbols of libplatform.so that other libraries and programs may use. Everything else in the
// library is built with hidden visibility, so one copy of the window manager state exists per
// process however many libraries link it.
#define PLATFORM_API __attribute__((visibility("default")))

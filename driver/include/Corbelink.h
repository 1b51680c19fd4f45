/* Corbelink: the serial line driver. Plain functions, bound by name by the stack library. */
#ifndef CORBELINK_H
#define CORBELINK_H

#include <stdint.h>

#define CORBEL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the driver for the notify window (the stack's core window) and answers the connection
   type: 0 Local, 1 Remote, 2 Stand Alone, 3 failed. */
CORBEL_API int32_t InitializeCorbel(uint32_t notifyWindow);
/* Queues a packet of 1 to 600 bytes; always 1. A packet that cannot be queued is reported with
   WM_DRIVER_STATUS (2, packetId). */
CORBEL_API int32_t TXEltPacket(const uint8_t* bytes, int32_t length, uint32_t packetId);
/* Opens (non-zero) or closes (0) the datalink port: non-zero on success, 0 with no driver or a
   failed open, the DisablePortAccess setting when that is set. */
CORBEL_API int32_t SetSerialPortEx(int32_t open);
/* Switches the link ping on or off; answers the flag. */
CORBEL_API int32_t SetDatalinkPingEx(int32_t flag);
/* Runs the Remote Connection dialog: 1 connected (or a dial already in progress), 0 not. */
CORBEL_API int32_t DialPhoneNumberEx(const char* number);
CORBEL_API int32_t ShowCommConfig(void);
CORBEL_API int32_t ShowAdvancedFeatures(void);
/* Stops the driver's timer thread and closes its hidden window; the port stays open. */
CORBEL_API int32_t ShutdownCorbel(void);
/* The library's end: closes the port, stops every thread and frees the driver's state. Call
   after ShutdownCorbel, before the library is unloaded. */
CORBEL_API void CorbelLibraryEnd(void);

#ifdef __cplusplus
}
#endif

#endif

/* Selvane32: the diagnostic client library.
 *
 * A diagnostic program calls InitSystem to make sure the interface manager (Trellan32) runs and
 * to register as its client, then calls machine services through the exports; each answer
 * arrives later as the program's own reply message to its reply window, carrying the decoded
 * record, valid until the message returns. SelvaneTerminateSession ends the session. Every
 * export takes and returns 32-bit values, catches everything and never raises; window handles
 * and message numbers are uint32_t. */
#ifndef SELVANE32_H
#define SELVANE32_H

#include <stdint.h>

#ifdef __cplusplus
#define SELVANE_API extern "C" __attribute__((visibility("default")))
#else
#define SELVANE_API extern __attribute__((visibility("default")))
#endif

/* Start-up and session */
/* The manager's new client count, -1 when no manager answered or the registration failed.
 * loadType 2 starts the light manager's command line with " /CUSTOMER " and extraText. */
SELVANE_API int32_t InitSystem(int32_t unused1, int32_t unused2, int32_t loadType,
                               const char* extraText);
/* As InitSystem; the extra text stays as it was. */
SELVANE_API int32_t InitSelvaneDLL(int32_t unused1, int32_t unused2, int32_t loadType);
/* Non-zero when the manager answered a ping; with retry, pings for up to 20 s. */
SELVANE_API int32_t RegisterToTrellanEx(int32_t retry);
SELVANE_API int32_t RegisterToTrellan(void);
SELVANE_API int32_t PingTrellan(void);
/* Closes the manager whatever its client count. */
SELVANE_API int32_t UnconditionalShutdown(void);
/* Removes this program's client, closes the manager when it was the last, frees the binding:
 * 1 when the binding was freed, 0 when the library was not bound. */
SELVANE_API int32_t SelvaneTerminateSession(void);

#endif

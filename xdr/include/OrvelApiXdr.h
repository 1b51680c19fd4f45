/* OrvelApiXdr: the bounded XDR stream, its primitive coders, the generic entry points and the
 * coders of the machine's service-interface records.
 *
 * Every value travels as 4-byte big-endian units; variable-length data is padded with zeros to a
 * multiple of 4. One coder routine serves three operations on a record: encode it into a buffer,
 * decode it from a buffer (allocating what the record points to) and free what decoding allocated.
 * Callers outside the codec reach the record coders only through the entry points below. */
#ifndef ORVEL_API_XDR_H
#define ORVEL_API_XDR_H

#include "OrvelXdrStream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Primitive coders: each moves exactly one unit. */
ORVEL_XDR_API int XdrShortNatural(XdrStream* stream, void* value); /* uint8_t */
ORVEL_XDR_API int XdrNatural(XdrStream* stream, void* value);      /* uint16_t */
ORVEL_XDR_API int XdrLongNatural(XdrStream* stream, void* value);  /* uint32_t */
ORVEL_XDR_API int XdrBoolean(XdrStream* stream, void* value);      /* uint32_t, any value */
ORVEL_XDR_API int XdrEnum(XdrStream* stream, void* value);         /* uint32_t, not range-checked */
ORVEL_XDR_API int XdrVoid(XdrStream* stream, void* value);         /* nothing */
/* A zero-terminated text of at most max bytes; decode allocates it. */
ORVEL_XDR_API int XdrString(XdrStream* stream, char** text, uint16_t max);

/* Generic entry points; each works on an XdrBufferSize-byte buffer that the caller owns. The first
 * three report nothing: an encode that does not fit, or a decode of a damaged buffer, leaves what
 * was coded up to the failing unit. Clear a record (all zero) before decoding into it, and release
 * it with XdrDeallocate also when the decode stopped early. */
ORVEL_XDR_API void ClientsXdrSupport(XdrCoder coder, void* record, void* buffer);
ORVEL_XDR_API void ClientsXdrDeserialize(XdrCoder coder, void* record, void* buffer);
ORVEL_XDR_API void XdrDeallocate(XdrCoder coder, void* record, void* buffer);
ORVEL_XDR_API int TestDeserialize(XdrCoder coder, void* record, void* buffer);
/* Releases a text that decoding allocated and sets the pointer to null. */
ORVEL_XDR_API void DeallocateString(char** text);

#ifdef __cplusplus
}
#endif

/* The record coders, one per exported type name. */
#include "OrvelApiXdrCoders.h"

#endif

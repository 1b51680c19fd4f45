/* The bounded XDR stream shared by OrvelApiXdr's public header and the suite's C++ header.
 * Every value travels as 4-byte big-endian units; variable-length data is padded with zeros to a
 * multiple of 4. */
#ifndef ORVEL_XDR_STREAM_H
#define ORVEL_XDR_STREAM_H

#include <stdint.h>
#include <string.h>

#if defined(ORVEL_XDR_BUILDING_LIBRARY)
#define ORVEL_XDR_API __attribute__((visibility("default")))
#else
#define ORVEL_XDR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of every buffer that the entry points work on. */
enum { XdrBufferSize = 1024 };

typedef enum XdrOperation {
    XdrEncode = 0, /* record -> buffer */
    XdrDecode = 1, /* buffer -> record, allocating inside the record */
    XdrFree = 2    /* releases what decoding allocated; moves no bytes */
} XdrOperation;

/* One stream per encode, decode or free run. The buffer belongs to the caller. */
typedef struct XdrStream {
    uint8_t* cursor;        /* next byte to write or read */
    uint16_t used;          /* bytes moved so far */
    XdrOperation operation; /* the running operation */
    uint16_t capacity;      /* bytes the buffer holds */
#ifdef __cplusplus
    XdrStream() : cursor(nullptr), used(0), operation(XdrEncode), capacity(XdrBufferSize) {}

    void Init(XdrOperation op, void* buffer, uint16_t bytes) {
        operation = op;
        cursor = static_cast<uint8_t*>(buffer);
        capacity = bytes;
        used = 0;
    }

    /* Moves n bytes in their order. Fails, moving nothing, under XdrFree or when they do not fit. */
    int Transfer(void* data, uint16_t n) {
        if (operation == XdrFree || static_cast<uint32_t>(used) + n > capacity) return 0;
        if (operation == XdrEncode)
            memcpy(cursor, data, n);
        else
            memcpy(data, cursor, n);
        cursor += n;
        used = static_cast<uint16_t>(used + n);
        return 1;
    }

    /* Moves n bytes in reverse order: byte i of the destination is byte n-1-i of the source. */
    int TransferSwapped(void* data, uint16_t n) {
        if (operation == XdrFree || static_cast<uint32_t>(used) + n > capacity) return 0;
        if (n == 4) {
            uint32_t unit;
            if (operation == XdrEncode) {
                memcpy(&unit, data, 4);
                unit = __builtin_bswap32(unit);
                memcpy(cursor, &unit, 4);
            } else {
                memcpy(&unit, cursor, 4);
                unit = __builtin_bswap32(unit);
                memcpy(data, &unit, 4);
            }
        } else {
            uint8_t* d = static_cast<uint8_t*>(data);
            if (operation == XdrEncode)
                for (uint16_t i = 0; i < n; ++i) cursor[i] = d[n - 1 - i];
            else
                for (uint16_t i = 0; i < n; ++i) d[n - 1 - i] = cursor[i];
        }
        cursor += n;
        used = static_cast<uint16_t>(used + n);
        return 1;
    }
#endif
} XdrStream;

/* Runs the stream's operation over one record: 1 success, 0 failure. */
typedef int (*XdrCoder)(XdrStream* stream, void* record);

#ifdef __cplusplus
}
#endif

#endif

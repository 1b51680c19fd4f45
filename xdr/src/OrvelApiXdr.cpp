// The exported entry points and primitive coders of OrvelApiXdr.
#define ORVEL_XDR_BUILDING_LIBRARY 1
#include "OrvelApiXdr.h"
#include "OrvelXdr.hpp"

namespace {

// Puts a C interface over the C++ codec: the primitives forward to their orvelxdr namesakes, and
// the record entry points go through Run, which sets up a fresh stream for one operation. Run
// turns away a null coder or record, and a null buffer except under XdrFree, which moves no bytes.
int Run(XdrOperation op, XdrCoder coder, void* record, void* buffer) {
    if (coder == nullptr || record == nullptr) return 0;
    XdrStream s;
    s.Init(op, buffer, XdrBufferSize);
    if (op != XdrFree && buffer == nullptr) return 0;
    return coder(&s, record);
}

}  // namespace

extern "C" {

// The qualifier is essential here and below: an unqualified call would find the function itself
// and recurse without end.
int XdrShortNatural(XdrStream* s, void* v) { return orvelxdr::XdrShortNatural(s, v); }
int XdrNatural(XdrStream* s, void* v) { return orvelxdr::XdrNatural(s, v); }
int XdrLongNatural(XdrStream* s, void* v) { return orvelxdr::XdrLongNatural(s, v); }
int XdrBoolean(XdrStream* s, void* v) { return orvelxdr::XdrBoolean(s, v); }
int XdrEnum(XdrStream* s, void* v) { return orvelxdr::XdrEnum(s, v); }
int XdrVoid(XdrStream* s, void* v) { return orvelxdr::XdrVoid(s, v); }
int XdrString(XdrStream* s, char** text, uint16_t max) { return orvelxdr::XdrString(s, text, max); }

void ClientsXdrSupport(XdrCoder coder, void* record, void* buffer) { Run(XdrEncode, coder, record, buffer); }

void ClientsXdrDeserialize(XdrCoder coder, void* record, void* buffer) { Run(XdrDecode, coder, record, buffer); }

void XdrDeallocate(XdrCoder coder, void* record, void* buffer) { Run(XdrFree, coder, record, buffer); }

// Decodes as ClientsXdrDeserialize does but hands back the result, which is also 0 when Run
// rejects its arguments.
int TestDeserialize(XdrCoder coder, void* record, void* buffer) { return Run(XdrDecode, coder, record, buffer); }

void DeallocateString(char** text) {
    if (text == nullptr) return;
    orvelxdr::XdrRelease(*text);
    *text = nullptr;
}

}  // extern "C"

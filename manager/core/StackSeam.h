#pragma once
// The seam to the stack: the service exports of Brannoc32 that the forwarding routines call,
// one row each (StackExports.def), behind one interface. The program binds it to Brannoc32's
// exports (BrannocStack); tests bind it to a fake that records every call and answers as its
// test scripts.
//
// It stands in for the direct calls into the stack library that the Windows program made; the
// rows name the exports as Brannoc32.h does.
//
// The rule it keeps is the exports' own: a call returns 1 when the stack took it and 0 when it
// refused it, after sending the frame exactly one WM_TKV_CALL_FAILED marked 2 from inside the
// call. The argument record is the caller's and lives until the call returns; the stack keeps
// nothing of it. Nobody calls it holding the manager lock: the stack may send a failure to the
// frame before it returns, and the frame's handler takes the lock.
#include <cstddef>
#include <cstdint>

#include "OrvelXdrStream.h"

namespace trellan {

enum class StackExport : std::uint16_t {
#define TRELLAN_EXPORT(name, queue, type, report) name,
#define TRELLAN_EXPORT0(name, queue, report) name,
#define TRELLAN_EXPORT_U32(name, queue, report) name,
#include "StackExports.def"
#undef TRELLAN_EXPORT
#undef TRELLAN_EXPORT0
#undef TRELLAN_EXPORT_U32
};

// What a successful call of an export sends back.
enum class StackReport : std::uint8_t {
    Result,  // the service's result message
    Silent,  // nothing (a failure still comes, marked 1)
};

struct StackExportRow {
    StackExport id;
    const char* name;
    int queue;          // the pending-request queue of its service
    XdrCoder argument;  // the coder of the record it encodes; null: it takes none
    StackReport report;
};

const StackExportRow* StackExportRows(std::size_t* count);
const StackExportRow& ExportRow(StackExport id);

class StackSeam {
public:
    virtual ~StackSeam() = default;
    // Calls one export. record: its argument (null for an export without one).
    virtual std::int32_t Call(StackExport id, void* record) = 0;
};

// The seam bound to Brannoc32's exports.
StackSeam& BrannocStack();

}  // namespace trellan

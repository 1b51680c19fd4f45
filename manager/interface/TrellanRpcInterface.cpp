/*
 * Describes the wire shape of the 39 procedures as one constant table. Small helper functions
 * build the parameters, and two of them, Forward and Registration, give whole parameter lists to
 * rows that share a shape. Both TrellanDispatch and the client stubs address values by their
 * position in a row, so a parameter moved here must be moved in both places. The procedure numbers
 * must match the constants in TrellanRpcInterface.h.
 */
#include "TrellanRpcInterface.h"

#include "TrellanRelay.h"

namespace trellan {
namespace {

using platform::rpc::Dir;
using platform::rpc::Kind;
using platform::rpc::Param;

// The wire types of the interface, by the names the table uses.
Param Window() { return {"reply window", Kind::Long}; }
// Being a long, this can carry more than the record header's five digits; CallerOwnsRequester
// enforces the limit of 65535, not the row.
Param Message() { return {"reply message", Kind::Long}; }
Param RelayThread() { return {"relay thread", Kind::Long}; }
Param Key() { return {"key", Kind::Long}; }
Param Number(const char* name) { return {name, Kind::Long}; }
// The direction makes this a reply value; the client still keeps a slot for it in its parameter
// list, as TrellanNoOperation does with its fourth value.
Param OutNumber(const char* name) { return {name, Kind::Long, Dir::Out}; }
// The size must equal kXdrBufferSize in TrellanRoutines.h, which the stubs use to build the value;
// the two are separate numbers, so change them together.
Param XdrBuffer() { return {"XDR buffer", Kind::Bytes, Dir::In, 1024}; }
// Procedures 31 and 32 pass the array both ways, 33 only in the reply.
Param RecordArray(Dir dir) { return {"record array", Kind::Bytes, dir, kReplyRecordSize}; }
// Row 7 uses this kind for its category as well.
Param SubOperation() { return {"sub-operation", Kind::Enum16}; }
Param Flag() { return {"flag", Kind::Small}; }
Param Text() { return {"text", Kind::String}; }

// The result kinds get short names for the rows. Boolean is a single byte, and the dispatch fills
// it with 1 or 0.
constexpr Kind Boolean = Kind::Small;
constexpr Kind Long = Kind::Long;
constexpr Kind None = Kind::None;

// "as procedure 10": the forwarding shape.
std::vector<Param> Forward() { return {Window(), Message(), XdrBuffer(), SubOperation(), RelayThread()}; }
// "as procedure 4": a registration with an XDR record.
std::vector<Param> Registration() { return {Window(), Message(), XdrBuffer(), RelayThread()}; }

}  // namespace

const platform::rpc::Interface& TrellanRpcInterface() {
    // Built on the first call and then shared. C++ lets one thread initialise it while others
    // wait, and being local it is ready even when another unit's static initialiser asks for it.
    static const platform::rpc::Interface table{
        kTrellanUuid,
        1,
        0,
        {
            // no., name, parameters in wire order, result
            {0, "TrellanTakeText", {Text()}, None},
            {1, "TrellanStopServer", {}, Boolean},
            {2, "TrellanTakeRpcUnion", {Number("long 1"), Number("long 2"), XdrBuffer(), SubOperation()}, Boolean},
            {3, "TrellanNoOperation", {XdrBuffer(), Number("long 1"), Number("long 2"), OutNumber("out")}, Boolean},
            {4, "TrellanRegisterForEvent", Registration(), Boolean},
            {5, "TrellanUnregisterForEvent", Registration(), Boolean},
            {6, "TrellanRegisterForEventV1", Registration(), Boolean},
            {7, "TrellanNotifyRegistration", {Window(), Message(), SubOperation(), Flag(), RelayThread()}, Boolean},
            {8, "TrellanRegisterForServiceEvent", Registration(), Boolean},
            {9,
             "TrellanEventRegistrationV1",
             {Window(), Message(), XdrBuffer(), SubOperation(), Flag(), RelayThread()},
             Boolean},
            {10, "TrellanForwardDiagCall", Forward(), Boolean},
            {11, "TrellanForwardCountersCall", Forward(), Boolean},
            {12, "TrellanForwardEssConfigCall", Forward(), Boolean},
            {13, "TrellanForwardEssFaultLogCall", Forward(), Boolean},
            {14, "TrellanForwardEssCountersCall", Forward(), Boolean},
            {15, "TrellanForwardSysManagerCall", Forward(), Boolean},
            {16, "TrellanForwardMarkCall", Forward(), Boolean},
            {17, "TrellanForwardScanCall", Forward(), Boolean},
            {18, "TrellanForwardCopyCall", Forward(), Boolean},
            {19, "TrellanForwardIPCall", Forward(), Boolean},
            {20, "TrellanForwardUICall", Forward(), Boolean},
            {21, "TrellanForwardFaultLogCall", Forward(), Boolean},
            {22, "TrellanForwardTripleACall", Forward(), Boolean},
            {23, "TrellanForwardQMPlatformManagerCall", Forward(), Boolean},
            {24, "TrellanForwardVideoManagerCall", Forward(), Boolean},
            {25, "TrellanForwardRegCall", Forward(), Boolean},
            {26, "TrellanForwardQueueCall", Forward(), Boolean},
            {27, "TrellanForwardCRUMgrCall", Forward(), Boolean},
            {28, "TrellanLoadNvmValues", Forward(), Boolean},
            {29, "TrellanForwardMFPrintCall", Forward(), Boolean},
            {30, "TrellanForwardESSPlatformManagerCall", Forward(), Boolean},
            {31, "TrellanQueryConfiguration", {RecordArray(Dir::InOut), SubOperation()}, Boolean},
            {32, "TrellanControl", {RecordArray(Dir::InOut), SubOperation()}, Boolean},
            {33, "TrellanFetchReply", {RecordArray(Dir::Out), Key()}, Boolean},
            {34, "TrellanAddClient", {}, Long},
            {35, "TrellanRemoveClient", {}, Long},
            {36, "TrellanCloseCall", {}, Boolean},
            {37, "TrellanGetClientCount", {}, Long},
            {38, "TrellanPing", {}, Boolean},
        },
    };
    return table;
}

}  // namespace trellan

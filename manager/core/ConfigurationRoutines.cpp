/*
 * Serves configuration queries and session control from two constant tables: the sub-operation
 * number picks a row, whose coders and function do the work. A query decodes its argument, runs
 * the row's look-up and receives a Found, whose Copied object owns a private copy of the answer;
 * that copy is encoded after the model is let go. A control call decodes into a ControlArgument,
 * runs the row's effect on the ControlTarget, frees the argument and may encode one 32-bit unit.
 * Argument and answer share one buffer, so decoding has to be finished before encoding begins.
 */
#include "ConfigurationRoutines.h"

#include <cstring>
#include <memory>
#include <vector>

#include "CoreTrace.h"
#include "DialNumber.h"

namespace trellan {
namespace {

namespace x = orvelxdr;

// Bound on the system serial number that sub-operation 13 copies: a longer text is cut to its
// first 260 characters, a shorter one is copied whole.
constexpr std::size_t kSerialCopyMax = 260;

// What a look-up copied out under the lock, as the record its answer coder encodes.
struct Copied {
    // Found owns its copy through a pointer to this base, so deleting it has to reach the derived
    // destructor, which for CopiedRecord also frees memory of the coder.
    virtual ~Copied() = default;
    // The address returned lies inside the object itself, so the object has to live until the
    // encode is done.
    virtual void* Record() = 0;
};

// Holds the record by plain copy. A raw pointer inside R would still lead to the original's
// memory, so records that own memory go through CopiedRecord instead.
template <class R>
struct CopiedValue final : Copied {
    explicit CopiedValue(R v) : value(v) {}
    R value;
    void* Record() override { return &value; }
};

// The vector owns the elements and seq is the count-and-pointer view of them that a sequence coder
// takes.
template <class T>
struct CopiedSeq final : Copied {
    explicit CopiedSeq(std::vector<T> v) : items(std::move(v)) {}
    std::vector<T> items;
    x::XdrSeq<T> seq{};
    void* Record() override {
        // Built on request, from the vector where it now lies. Three items give {3, address of the
        // first}; an empty vector gives {0, null}, spelled out because data() of an empty vector
        // need not be null.
        seq = {static_cast<std::uint32_t>(items.size()), items.empty() ? nullptr : items.data()};
        return &seq;
    }
};

// The text coder expects the address of a char pointer, not of the characters, so the pointer is
// kept as a member next to the string it leads into.
struct CopiedText final : Copied {
    explicit CopiedText(std::string t) : text(std::move(t)) {}
    std::string text;
    char* pointer = nullptr;
    void* Record() override {
        // data() is non-null and terminated even for an empty string, so a missing serial number
        // is encoded as an empty text and not as a null pointer.
        pointer = text.data();
        return &pointer;
    }
};

// A record of the coder's allocator (a tray's attributes, a version), freed with its coder.
template <class R>
struct CopiedRecord final : Copied {
    explicit CopiedRecord(XdrCoder c) : coder(c) {}
    // Runs whether or not the look-up succeeded. The object is passed on by unique_ptr; a second
    // copy of it would free the same memory again.
    ~CopiedRecord() override { x::XdrFreeRecord(coder, &value); }
    XdrCoder coder;
    // Zeroed at the start, so that the free in the destructor meets no stray pointers when the
    // look-up filled in nothing.
    R value{};
    void* Record() override { return &value; }
};

// Rows that choose between a field and a literal 0 name R themselves, because the choice may yield
// an int: Value<std::uint8_t>(mod ? mod->trayCount : 0) stores one byte, the width meant for the
// answer coder.
template <class R>
std::unique_ptr<Copied> Value(R v) {
    return std::make_unique<CopiedValue<R>>(v);
}

// The decoded argument of a query: every one of them is a few fixed units.
union QueryArgument {
    // The members share one address, so the decoder is given the union itself whatever the row's
    // coder is. A look-up has to read the member that belongs to its row's argument coder.
    std::uint32_t id;  // ServiceId, PlatformId
    x::ModuleQuery moduleQuery;
    x::ServiceModuleId serviceModule;
    x::ServiceModuleEnum serviceModuleEnum;
    x::TrayId trayId;
    x::MediumSize mediumSize;
};

// By default the Boolean is true and there is no answer. The Boolean counts under Result::Flag and
// the presence of an answer under Result::Found; Result::True looks at neither.
struct Found {
    bool value = true;               // the Boolean of the rules that return one
    std::unique_ptr<Copied> answer;  // null: no answer
};

// How the procedure's result follows from the look-up.
enum class Result {
    True,   // TRUE
    Found,  // TRUE with the answer, FALSE (nothing encoded) without one
    Flag,   // the look-up's Boolean (and its answer, when it has one)
};

using ModelLookUp = Found (*)(CConfigurationInfo&, const QueryArgument&);
using TrayLookUp = Found (*)(TrayLookups&, const QueryArgument&);

// A row fills one of the two look-ups: the caller tests trayLookUp and otherwise calls lookUp
// without a test. The answer coder has to fit the type the look-up stored, since Record() passes
// it as a void pointer and no type check is left.
struct QueryRow {
    std::uint16_t sub;
    XdrCoder argument;      // null: none
    ModelLookUp lookUp;     // under the manager lock
    TrayLookUp trayLookUp;  // the tray dialog's, outside it
    XdrCoder answer;        // null: none
    Result result;
};

// Reads the serviceModule member, so it suits rows that decode with XdrServiceModuleId. The result
// is null for an unknown module, and it is used up inside the look-up, while the lock is held.
const ModuleConfig* Module(CConfigurationInfo& m, const QueryArgument& a) {
    return m.FindModule(a.serviceModule.serviceId, a.serviceModule.moduleId);
}

// The copy is made before the look-up, which writes into it. On a match it moves into the answer;
// otherwise it is destroyed here and its coder frees what it holds.
Found Trays(TrayLookups& t, const QueryArgument& a, bool byId) {
    auto copy = std::make_unique<CopiedRecord<x::MarkTrayAVPSeq>>(x::XdrMarkTrayAVPSeq);
    const bool found = byId ? t.ByTrayId(a.trayId, copy->value) : t.ByMediumSize(a.mediumSize, copy->value);
    Found f;
    if (found) f.answer = std::move(copy);
    return f;
}

// Rows are found by number, not by position. For an unknown module or service, Result::True rows
// answer zero or an empty text, while Result::Found rows return FALSE: for the same unknown
// module, sub-operation 2 encodes 0 and returns TRUE, and 17 returns FALSE with the array
// untouched.
constexpr QueryRow kQueryRows[] = {
    {0, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         return Found{true, Value(m.productConfiguration)};
     },
     nullptr, x::XdrProductConfiguration, Result::True},
    {1, x::XdrModuleQuery,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         // The decoded number serves as a flag: 0 passes false, and any other value, 7 for
         // instance, passes true.
         return Found{true, Value(m.MarkingModuleId(a.moduleQuery.enumValue, a.moduleQuery.u32Value != 0))};
     },
     nullptr, x::XdrModuleId, Result::True},
    {2, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint8_t>(mod ? mod->trayCount : 0)};
     },
     nullptr, x::XdrShortNatural, Result::True},
    {3, x::XdrServiceId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ServiceConfig* s = m.FindService(a.id);
         Found f;
         // A known service without modules still has an answer, a sequence of length 0, and
         // returns TRUE. FALSE is left for a service that is not found.
         if (s) f.answer = std::make_unique<CopiedSeq<ModuleEntry>>(s->moduleSeq);
         return f;
     },
     nullptr, x::XdrModuleSeq, Result::Found},
    {4, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         return Found{true, Value(m.systemConfiguration)};
     },
     nullptr, x::XdrSystemConfiguration, Result::True},
    {5, x::XdrServiceModuleEnum,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const bool in = m.ModuleInConfiguration(a.serviceModuleEnum.serviceId, a.serviceModuleEnum.enumValue);
         // The same fact goes out twice, as the procedure's result and as the encoded unit. An
         // absent module therefore returns FALSE and still has 0 encoded over its argument.
         return Found{in, Value<std::uint32_t>(in ? 1 : 0)};
     },
     nullptr, x::XdrBoolean, Result::Flag},
    {6, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         return Found{true, Value(m.marketRegion)};
     },
     nullptr, x::XdrMarketRegion, Result::True},
    {7, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         // The cast fixes the copied record at 32 bits, whatever type the count has.
         return Found{true, Value(static_cast<std::uint32_t>(m.ServiceCount()))};
     },
     nullptr, x::XdrEnum, Result::True},
    {8, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         Found f;
         // The ids are copied while the lock is held, because the list belongs to the model. A
         // null list means no answer and FALSE; an empty one is an answer of length 0.
         if (const auto* ids = m.PlatformIdList()) f.answer = std::make_unique<CopiedSeq<std::uint32_t>>(*ids);
         return f;
     },
     nullptr, x::XdrPlatformIdList, Result::Found},
    {9, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         Found f;
         if (const auto* ids = m.ServiceIdList()) f.answer = std::make_unique<CopiedSeq<std::uint32_t>>(*ids);
         return f;
     },
     nullptr, x::XdrServiceIdList, Result::Found},
    {10, x::XdrServiceId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         return Found{true, Value(static_cast<std::uint32_t>(m.ModuleCount(a.id)))};
     },
     nullptr, x::XdrEnum, Result::True},
    {11, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint32_t>(mod ? mod->moduleKind : 0)};
     },
     nullptr, x::XdrModuleEnum, Result::True},
    {12, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         // An unknown module and a module without a serial number get the same reply, an empty
         // text and TRUE, so the caller cannot tell them apart.
         return Found{true, std::make_unique<CopiedText>(mod && mod->serialNumber ? *mod->serialNumber : "")};
     },
     nullptr, x::XdrSerialNumber, Result::True},
    {13, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         return Found{true, std::make_unique<CopiedText>(m.systemSerialNumber.substr(0, kSerialCopyMax))};
     },
     nullptr, x::XdrSerialNumber, Result::True},
    {14, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint8_t>(mod ? mod->binCount : 0)};
     },
     nullptr, x::XdrShortNatural, Result::True},
    {15, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint16_t>(mod ? mod->nvmIndexCount : 0)};
     },
     nullptr, x::XdrNatural, Result::True},
    {16, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint16_t>(mod ? mod->tagCount : 0)};
     },
     nullptr, x::XdrNatural, Result::True},
    {17, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         Found f;
         // An existing module with no tags answers an empty sequence.
         if (mod) f.answer = std::make_unique<CopiedSeq<std::uint16_t>>(mod->tagSequence);
         return f;
     },
     nullptr, x::XdrTagSequence, Result::Found},
    {18, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint16_t>(mod ? mod->componentCount : 0)};
     },
     nullptr, x::XdrNatural, Result::True},
    {19, x::XdrServiceModuleId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ModuleConfig* mod = Module(m, a);
         return Found{true, Value<std::uint16_t>(mod ? mod->cruCount : 0)};
     },
     nullptr, x::XdrNatural, Result::True},
    {20, x::XdrTrayId, nullptr, [](TrayLookups& t, const QueryArgument& a) { return Trays(t, a, true); },
     x::XdrMarkTrayAVPSeq, Result::Found},
    {21, x::XdrMediumSize, nullptr, [](TrayLookups& t, const QueryArgument& a) { return Trays(t, a, false); },
     x::XdrMarkTrayAVPSeq, Result::Found},
    {22, x::XdrServiceId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         const ServiceConfig* s = m.FindService(a.id);
         Found f;
         if (s) f.answer = std::make_unique<CopiedSeq<MarkSAKOSettingsUnion>>(s->settingsSeq);
         return f;
     },
     nullptr, x::XdrMarkSAKOSettingsAVPSeq, Result::Found},
    {23, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         // With neither answer nor answer coder, the Boolean is the whole reply and the array
         // keeps its bytes.
         return Found{m.iot55ppm != 0, nullptr};
     },
     nullptr, nullptr, Result::Flag},
    {24, x::XdrPlatformId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         return Found{m.PlatformInConfiguration(a.id), nullptr};
     },
     nullptr, nullptr, Result::Flag},
    {25, nullptr,
     [](CConfigurationInfo& m, const QueryArgument&) {
         return Found{m.ScannerInConfiguration(), nullptr};
     },
     nullptr, nullptr, Result::Flag},
    {26, x::XdrPlatformId,
     [](CConfigurationInfo& m, const QueryArgument& a) {
         Found f;
         if (const OwnedPlatformVersion* v = m.PlatformVersion(a.id)) {
             auto copy = std::make_unique<CopiedRecord<PlatformVersionStruct>>(x::XdrPlatformVersionStruct);
             // A deep copy of the kept block, released with its coder.
             std::vector<std::uint8_t> scratch(XdrBufferSize);
             // The round trip through scratch gives the copy storage of its own, where assigning
             // the struct would share the kept block's pointers. If either step fails the answer
             // stays null, the query returns FALSE, and a partly decoded copy is freed by its
             // destructor.
             if (x::XdrEncodeChecked(x::XdrPlatformVersionStruct, &v->Get(), scratch.data()).ok == 1 &&
                 x::XdrDecodeChecked(x::XdrPlatformVersionStruct, &copy->value, scratch.data()).ok == 1)
                 f.answer = std::move(copy);
         }
         return f;
     },
     nullptr, x::XdrPlatformVersionStruct, Result::Found},
};

// The first row with the number wins. The pointer leads into the constant table, so it stays
// valid; null means an unknown sub-operation.
const QueryRow* FindQuery(std::uint16_t sub) {
    for (const QueryRow& r : kQueryRows)
        if (r.sub == sub) return &r;
    return nullptr;
}

// Decodes an argument of the record array into a zeroed record; false (and the record
// released) when it does not decode.
bool DecodeArgument(XdrCoder coder, void* record, const ReplyRecord& array) {
    // A row without an argument succeeds at once, and its function sees the record as it was
    // initialised.
    if (!coder) return true;
    if (x::XdrDecodeChecked(coder, record, array.data(), kXdrBufferSize).ok == 1) return true;
    // A decode can fail after it has allocated part of the record. Freeing it here relies on the
    // record having started zeroed.
    x::XdrFreeRecord(coder, record);
    return false;
}

// The control rows' decoded arguments.
struct ControlArgument {
    // Starts null; what the decode hangs on it is released by Control once the effect has run.
    char* redial = nullptr;  // TkvRedialNumber
    x::FtpCommand ftp{};     // FtpCommand
    std::uint32_t flag = 0;  // Boolean
};

// What a control effect answers: the Boolean result and, when it has one, the answer unit.
struct ControlOutcome {
    // The default outcome, TRUE with no answer, is what the effects mean when they return empty
    // braces.
    bool result = true;
    std::optional<std::uint32_t> answer;
};

using ControlEffect = ControlOutcome (*)(ControlTarget&, ControlArgument&, std::uint16_t sub);

// The effect is told its sub-operation so that one function can serve several rows, as Redial does
// for 2 and 3.
struct ControlRow {
    std::uint16_t sub;
    XdrCoder argument;  // null: none
    ControlEffect effect;
    XdrCoder answer;  // null: none
};

// Picks the field that the row's coder decodes into. Coders not named here fall through to the
// 32-bit flag, so a row with a larger argument needs a branch of its own, or its decode would
// write past that field.
void* ArgumentSlot(ControlArgument& a, XdrCoder coder) {
    if (coder == x::XdrTkvRedialNumber) return &a.redial;
    if (coder == x::XdrFtpCommand) return &a.ftp;
    return &a.flag;
}

ControlOutcome Redial(ControlTarget& t, ControlArgument& a, std::uint16_t sub) {
    // A std::string cannot be built from a null pointer, so a missing text becomes an empty one
    // and goes through the same test as the others.
    const std::string text = a.redial ? a.redial : "";
    // A text the driver could not dial is refused before the link is dropped for it.
    if (!corbel::IsDialableNumber(text)) {
        CoreTrace("control %u: redial number refused (not a dial string)", static_cast<unsigned>(sub));
        return {false, std::nullopt};
    }
    t.Reconnect(sub, text);
    return {};
}

// Outside the two redial rows the result is TRUE as soon as the target's call has returned; how
// the action went is not reported.
constexpr ControlRow kControlRows[] = {
    {0, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         // The signed value keeps its bits in the unsigned unit: -1 travels as 0xFFFFFFFF.
         return ControlOutcome{true, static_cast<std::uint32_t>(t.ConnectionType())};
     },
     x::XdrConnectionType},
    {1, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.RetryV1();
         return ControlOutcome{};
     },
     nullptr},
    {2, x::XdrTkvRedialNumber, Redial, nullptr},
    {3, x::XdrTkvRedialNumber, Redial, nullptr},
    {4, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.DropOldestDiagRequest();
         return ControlOutcome{};
     },
     nullptr},
    {5, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         // The number posted is the UI command, not the sub-operation: 5 posts 5, but 6 posts 0,
         // 12 posts 3 and 13 posts 4.
         t.PostUiCommand(5);
         return ControlOutcome{};
     },
     nullptr},
    {6, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.PostUiCommand(0);
         return ControlOutcome{};
     },
     nullptr},
    {7, x::XdrFtpCommand,
     [](ControlTarget& t, ControlArgument& a, std::uint16_t) {
         // The command is freed when the effect returns, so the target has to copy what it wants
         // to keep.
         t.FtpCommand(a.ftp);
         return ControlOutcome{true, 1u};
     },
     x::XdrBoolean},
    {8, x::XdrBoolean,
     [](ControlTarget& t, ControlArgument& a, std::uint16_t) {
         t.SetDatalinkPing(a.flag != 0);
         return ControlOutcome{};
     },
     nullptr},
    {9, x::XdrBoolean,
     [](ControlTarget& t, ControlArgument& a, std::uint16_t) {
         t.SetSerialPort(a.flag != 0);
         return ControlOutcome{};
     },
     nullptr},
    {10, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.ResyncUIClient();
         return ControlOutcome{};
     },
     nullptr},
    {11, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.AccessRuntime();
         return ControlOutcome{};
     },
     nullptr},
    {12, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.PostUiCommand(3);
         return ControlOutcome{};
     },
     nullptr},
    {13, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.PostUiCommand(4);
         return ControlOutcome{};
     },
     nullptr},
    {14, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         t.PostRestartCommunications();
         return ControlOutcome{};
     },
     nullptr},
    {15, nullptr,
     [](ControlTarget& t, ControlArgument&, std::uint16_t) {
         return ControlOutcome{true, static_cast<std::uint32_t>(t.OpenSessionStatus())};
     },
     x::XdrReturnStatus},
};

}  // namespace

bool ConfigurationRoutines::QueryConfiguration(const platform::rpc::Caller&, ReplyRecord& record,
                                               std::uint16_t subOperation) {
    // Checked before the row is sought, so without a model even an unknown sub-operation or a tray
    // query returns FALSE.
    const bool haveModel = model_.With([](CConfigurationInfo* m) { return m != nullptr; });
    if (!haveModel) return false;
    const QueryRow* row = FindQuery(subOperation);
    if (!row) return true;

    QueryArgument argument;
    // Clears the union to its full size, whichever member is largest, for the decoder and for rows
    // without an argument.
    std::memset(&argument, 0, sizeof argument);
    if (!DecodeArgument(row->argument, &argument, record)) {
        CoreTrace("query %u: argument does not decode, dropped", static_cast<unsigned>(subOperation));
        return false;
    }
    Found found;
    if (row->trayLookUp) {
        found = row->trayLookUp(trays_, argument);
    } else {
        // The lock was free while the argument was decoded, so the model is tested again. Look-up
        // and copy share this one hold, which keeps the answer a consistent snapshot.
        bool present = false;
        found = model_.With([&](CConfigurationInfo* m) {
            present = m != nullptr;
            return present ? row->lookUp(*m, argument) : Found{};
        });
        if (!present) return false;  // the model went between the two holds
    }
    // Encoded outside the lock. An answer that does not fit leaves what the coder wrote.
    if (found.answer && row->answer)
        if (x::XdrEncodeChecked(row->answer, found.answer->Record(), record.data(), kXdrBufferSize).ok != 1)
            CoreTrace("query %u: answer does not encode", static_cast<unsigned>(subOperation));
    // The result rests on the look-up alone; a failed encode adds a trace line and does not change
    // it.
    switch (row->result) {
        case Result::True: return true;
        case Result::Found: return found.answer != nullptr;
        case Result::Flag: return found.value;
    }
    return true;
}

// Needs no model and takes no lock of its own, unlike a query.
bool ConfigurationRoutines::Control(const platform::rpc::Caller&, ReplyRecord& record, std::uint16_t subOperation) {
    const ControlRow* row = nullptr;
    // Runs to the end of the table, so of two rows with one number the last would win. The numbers
    // 0 to 15 occur once each.
    for (const ControlRow& r : kControlRows)
        if (r.sub == subOperation) row = &r;
    if (!row) return true;

    ControlArgument argument;
    void* slot = row->argument ? ArgumentSlot(argument, row->argument) : nullptr;
    if (row->argument && !DecodeArgument(row->argument, slot, record)) {
        CoreTrace("control %u: argument does not decode, dropped", static_cast<unsigned>(subOperation));
        return false;
    }
    ControlOutcome outcome = row->effect(target_, argument, subOperation);
    // Comes after the effect, which reads the decoded memory. A failed decode has already freed
    // its record and returned above, so nothing is freed twice.
    if (row->argument) x::XdrFreeRecord(row->argument, slot);
    if (outcome.answer && row->answer) {
        std::uint32_t unit = *outcome.answer;
        x::XdrEncodeChecked(row->answer, &unit, record.data(), kXdrBufferSize);
    }
    return outcome.result;
}

}  // namespace trellan

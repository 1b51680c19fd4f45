// The simulated machine services of Stand Alone mode: one table per service,
// one row per routine (or run of routines), each naming the argument that is
// decoded, the result type that is answered and what the answer fills in or sets
// off. Every field the row does not fill stays zero.
#pragma once

#include "MachineSimulator.h"
#include "SimHost.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// A record type of the answers and arguments: its coder and its size.
struct SimType {
    XdrCoder coder;
    uint16_t size;
};

// What a row's fill function sees.
struct SimCall {
    SimHost& host;
    MachineSimulator* simulator;  // null when none exists: actions are then skipped
    void* argument;               // the decoded argument, when the row names one
    void* result;                 // the zeroed answer record, when the row has a result
    template <class T>
    T& Argument() {
        return *static_cast<T*>(argument);
    }
    template <class T>
    T& Result() {
        return *static_cast<T*>(result);
    }
};

using SimFill = void (*)(SimCall& call);

struct SimRow {
    uint32_t first;           // routine, or the first of a run
    uint32_t last;            // the last of the run (== first for one routine)
    const SimType* argument;  // decoded before the answer is built; null: not decoded
    const SimType* result;    // null: the empty answer
    SimFill fill;             // null: the zero record
};

struct SimServiceTable {
    const char* taskName;
    uint32_t program;
    std::span<const SimRow> rows;
};

// The 21 services, in the order their tasks are created.
std::span<const SimServiceTable> SimServiceTables();
const SimServiceTable* FindSimService(uint32_t program);

// An answer ready to be sent: a coder and the record it owns (the empty answer
// is the void coder and no record). The record is freed with its coder.
class SimAnswer {
public:
    SimAnswer() = default;
    SimAnswer(XdrCoder coder, void* record) : coder_(coder), record_(record) {}
    ~SimAnswer();
    SimAnswer(SimAnswer&& other) noexcept;
    SimAnswer& operator=(SimAnswer&& other) noexcept;
    SimAnswer(const SimAnswer&) = delete;
    SimAnswer& operator=(const SimAnswer&) = delete;

    bool IsEmpty() const { return record_ == nullptr; }
    XdrCoder Coder() const { return coder_; }
    void* Record() const { return record_; }
    // The answer's XDR bytes; empty for the empty answer, and for a record that does
    // not encode.
    std::vector<uint8_t> Encode() const;

private:
    void Release();
    XdrCoder coder_ = orvelxdr::XdrVoid;
    void* record_ = nullptr;
};

// Answers one call of a simulated service: a version other than 1, an unlisted
// routine or an argument that does not decode gets the empty answer and nothing
// else happens; otherwise the row's answer is built and its action carried out.
SimAnswer AnswerSimCall(const SimServiceTable& service, uint32_t version, uint32_t routine, const uint8_t* arguments,
                        uint16_t length, SimHost& host, MachineSimulator* simulator);

// The setup key of the simulated account string, and its default.
inline constexpr const char* kSimAccountKey = "AccountPIN";
inline constexpr const char* kSimAccountDefault = "7392";

}  // namespace sim

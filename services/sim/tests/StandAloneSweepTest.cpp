// Every service export against the simulated services: the call goes out as the export
// encodes it, the simulated service answers from its table after the export returned, and the
// client's own reply handler decodes the answer. A routine number, program or type that the
// two sides disagree on shows as a failure message.
#include "FakeHost.h"
#include "SimServices.h"
#include "StackPieces.h"

#include "services/CallRows.h"
#include "services/ServiceClients.h"
#include "services/StackGate.h"
#include "temp_dir.h"

#include "platform/Window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace {

using namespace tkv::svc;

struct Waiting {
    uint32_t program, procedure;
    std::vector<uint8_t> bytes;
    ReplyHandlerBase* handler;
};

// Makes a zeroed argument record encodable with the least change: a null text slot becomes
// the empty text, a zero union kind one of the kinds the configuration values use. Each change
// is kept only when the encoding gets further with it.
bool MakeEncodable(uint8_t* record, std::size_t size, XdrCoder coder) {
    static char empty[1] = "";
    std::vector<uint8_t> buffer(XdrBufferSize);
    auto progress = [&] { return orvelxdr::XdrEncodeChecked(coder, record, buffer.data()); };
    for (int round = 0; round < 32; ++round) {
        auto base = progress();
        if (base.ok) return true;
        bool moved = false;
        for (std::size_t off = 0; !moved && off + sizeof(void*) <= size; off += sizeof(void*)) {
            void* slot;
            std::memcpy(&slot, record + off, sizeof slot);
            if (slot) continue;
            void* text = empty;
            std::memcpy(record + off, &text, sizeof text);
            auto r = progress();
            moved = r.ok || r.used > base.used;
            if (!moved) std::memcpy(record + off, &slot, sizeof slot);
        }
        for (std::size_t off = 0; !moved && off + 4 <= size; off += 4) {
            uint32_t v;
            std::memcpy(&v, record + off, 4);
            if (v) continue;
            for (uint32_t kind : {9901u, 9951u}) {
                std::memcpy(record + off, &kind, 4);
                auto r = progress();
                moved = r.ok || r.used > base.used;
                if (moved) break;
                std::memcpy(record + off, &v, 4);
            }
        }
        if (!moved) return false;
    }
    return false;
}

// The RPC entry of Stand Alone mode without the transport: calls wait until Run answers them
// from the simulated tables, as the read thread's next poll would.
class SimRpc : public ServiceRpc {
public:
    void Call(uint32_t program, uint32_t procedure, const void* arguments, XdrCoder coder,
              ReplyHandlerBase* handler) override {
        Waiting w{program, procedure, std::vector<uint8_t>(XdrBufferSize), handler};
        if (arguments && argumentSize)
            MakeEncodable(static_cast<uint8_t*>(const_cast<void*>(arguments)), argumentSize, coder);
        auto r = orvelxdr::XdrEncodeChecked(coder, arguments, w.bytes.data());
        if (!r.ok) {
            handler->success = false;
            handler->Complete(program, procedure);
            return;
        }
        w.bytes.resize(r.used);
        waiting.push_back(std::move(w));
    }

    void Run(sim::SimHost& host, sim::MachineSimulator* simulator) {
        while (!waiting.empty()) {
            Waiting w = std::move(waiting.front());
            waiting.pop_front();
            const sim::SimServiceTable* service = sim::FindSimService(w.program);
            std::vector<uint8_t> reply;
            bool answered = false;
            if (service) {
                std::vector<uint8_t> args(w.bytes);
                args.resize(XdrBufferSize);
                sim::SimAnswer a = sim::AnswerSimCall(*service, 1, w.procedure, args.data(),
                                                      static_cast<uint16_t>(w.bytes.size()), host, simulator);
                reply = a.Encode();
                answered = a.IsEmpty() || !reply.empty();
            }
            ReplyHandlerBase* h = w.handler;
            h->success = false;
            h->ResetResult();
            if (answered) {
                // The empty answer carries no bytes.
                const auto length = static_cast<uint16_t>(reply.size());
                reply.resize(XdrBufferSize);
                XdrStream s;
                s.Init(XdrDecode, reply.data(), length);
                h->success = h->coder(&s, h->decodeTarget) != 0;
            }
            h->Complete(w.program, w.procedure);
            if (h->decodeTarget) orvelxdr::XdrFreeRecord(h->coder, h->decodeTarget);
        }
    }

    std::deque<Waiting> waiting;
    std::size_t argumentSize = 0;  // the size of the record the next export is given
};

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class Recorder : public platform::Window {
public:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= 1024) received.push_back({message, wParam, lParam});
        return 0;
    }
    std::vector<Received> received;
};

class StandAloneSweep : public ::testing::Test {
protected:
    void SetUp() override { tkvtest::TempSuite::Write(suite.home() + "/tkvsetup32.ini", "[SIMCFG]\n"); }
    tkvtest::TempSuite suite;
    Recorder core, client;
    SimRpc rpc;
    simtest::InstalledApi api{rpc, core.handle(), client.handle()};
    simtest::FakeHost host;
    sim::SimulatorProcessState state;
    sim::MachineSimulator simulator{host, state, [] { return 0u; }};
};

// Exports whose success sends nothing.
const std::set<std::string> kSilent = {
    "DiagCreateLogV1",
    "DiagEssVideoPathTransferV1",
    "RetryV1",
    "SMPowerSaverCompletedV1",
    "CopyListJobsV1",
    "MarkCapabilityDefaultsLOAValuesV1",
    "SMListBasicServiceJobsV1",
    "RDTMgrServiceListObjectAttributesV1",
    "RDTMgrServiceLOAValuesV1",
    "UIClientPingV1",
};
// Routines the simulated services do not list: the client sees its failure.
const std::set<std::string> kUnlisted = {
    "DiagResetCounterGroupV1",
    "EssConfigSearchNextV1",
    "MarkResume",
    "ScanServiceResumeV1",
};

TEST_F(StandAloneSweep, EveryExportGivesItsResultItsFailureOrNothing) {
    std::size_t count = 0;
    const CallRow* rows = CallTable(&count);
    ASSERT_GT(count, 0u);
    std::set<std::string> unlistedSeen;
    int answered = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CallRow& row = rows[i];
        const ServiceInfo& info = Service(row.service);
        if (info.program == 0x20000035) continue;  // the workstation's own call-back program
        SCOPED_TRACE(row.name);
        client.received.clear();
        std::vector<uint8_t> argument(row.argumentSize ? row.argumentSize : 8, 0);
        rpc.argumentSize = row.argumentSize;
        int taken = row.invoke(argument.data());
        if (!client.received.empty() && client.received[0].lParam == kFailedBeforeReturn) {
            ADD_FAILURE() << "zeroed argument does not encode";
            continue;
        }
        EXPECT_EQ(taken, 1);
        EXPECT_TRUE(client.received.empty()) << "a message before the export returned";
        rpc.Run(host, &simulator);
        std::string name = row.name;
        bool isEns = row.service == ServiceKey::ENS;
        if (kUnlisted.count(name)) {
            unlistedSeen.insert(name);
            ASSERT_EQ(client.received.size(), 1u);
            EXPECT_EQ(client.received[0].message, WM_TKV_CALL_FAILED);
            EXPECT_EQ(client.received[0].wParam, info.failureId);
            continue;
        }
        if (kSilent.count(name) || isEns) {
            EXPECT_TRUE(client.received.empty());
            continue;
        }
        ++answered;
        ASSERT_EQ(client.received.size(), 1u);
        EXPECT_NE(client.received[0].message, WM_TKV_CALL_FAILED);
        // The message of the client object's service (the IP ping uses the Scan client's slot).
        std::string clientService = std::string(row.client).substr(0, std::string(row.client).size() - 6);
        std::size_t services = 0;
        const ServiceInfo* table = ServiceTable(&services);
        uint32_t expected = info.resultMessage;
        for (std::size_t k = 0; k < services; ++k)
            if (clientService == table[k].key) expected = table[k].resultMessage;
        if (name == "TKVGetSWVersionV1") expected = WM_TKV_MACHINE_NOTIFY;
        EXPECT_EQ(client.received[0].message, expected);
    }
    EXPECT_EQ(unlistedSeen, kUnlisted);
    EXPECT_GT(answered, 100);
}

}  // namespace

// The protocols through two stacks back to back on manual clocks (no sleeps): RPC calls against
// coding the same call and reply messages with libtirpc, and TFTP transfers against a plain copy
// of the same bytes, at two file sizes so a super-linear cost would show.
#include <benchmark/benchmark.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "BackToBack.h"
#include "Ratio.h"
#include "protocols/Rpc.h"
#include "protocols/Tftp.h"

namespace {

using namespace tkv::proto;
using namespace tkv::proto::test;

// Both RPC benchmarks use this number, in the server's bind, the client's calls and the libtirpc
// call header, so the two sides code the same program field.
constexpr std::uint32_t kProgram = 0x20000004;

// A single instance receives the replies of a whole run. It only counts them, and the total is
// held against the iteration count after the loop.
class Handler : public TypedReplyHandler<std::uint32_t, orvelxdr::XdrLongNatural> {
public:
    void Complete(std::uint32_t, std::uint32_t) override { ++completed; }
    int completed = 0;
};

// Answers every call at once with "argument + 1".
class EchoServer : public tkv::ReactiveTask {
public:
    // The queue is attached and the task started before ServerBind hands the queue out, so the
    // task is already listening when the first request can arrive.
    explicit EchoServer(ProtocolStack& stack)
        : ReactiveTask(stack.runtime(), "EchoServer", 0), stack_(stack), requests_(stack.runtime(), "requests", 50) {
        Attach(requests_.MessageAvailable(), 0);
        Start();
        Rpc::ServerBind(stack, kProgram, &requests_);
    }
    // Stop has to run here, while requests_ and this class's React still exist. By the time the
    // base destructor runs, both are gone.
    ~EchoServer() override { Stop(); }
    // Takes one request per wake-up and returns quietly when the queue gives null. The request
    // belongs to this method once fetched, and it is deleted only after Reply has used it. An
    // argument of 41 goes back as 42.
    int React(int, int) override {
        auto* request = static_cast<RpcRequest*>(requests_.Get());
        if (!request) return 0;
        std::uint32_t value = 0;
        orvelxdr::XdrLongNatural(&request->stream, &value);
        ++value;
        Rpc::Reply(stack_, request, &value, orvelxdr::XdrLongNatural);
        delete request;
        return 0;
    }

private:
    ProtocolStack& stack_;
    tkv::Channel requests_;
};

// The trace window shows nothing, as in normal use.
void Quiet(BackToBack& b2b) {
    b2b.pc.fixture.link.SetMode(tkv::kTraceNoTracing);
    b2b.machine.fixture.link.SetMode(tkv::kTraceNoTracing);
}

// The stacks, server and client are set up outside the loop, so only the call and the pumping are
// timed. The server is declared after b2b and is therefore destroyed first, while its stack still
// exists.
void BM_RpcCallBackToBack(benchmark::State& state) {
    BackToBack b2b;
    Quiet(b2b);
    EchoServer server(*b2b.machine.stack);
    RpcClient::ClntCreate(*b2b.pc.stack, kAddressIot, kProgram, 1);
    Handler handler;
    std::uint32_t argument = 41;
    for (auto _ : state) {
        RpcCall(*b2b.pc.stack, kProgram, 1, 7, &argument, orvelxdr::XdrLongNatural, &handler);
        b2b.Pump();
    }
    // Inequality catches a reply delivered twice as well as one that never came.
    if (handler.completed != static_cast<int>(state.iterations())) state.SkipWithError("calls lost");
}

// Serves both directions, because xdr_u_int follows the operation set in x: it writes from the
// value when encoding and fills it when decoding. xdr_replymsg reaches it through ar_results.proc.
bool_t CodeResult(XDR* x, void* value, ...) { return xdr_u_int(x, static_cast<u_int*>(value)); }

// Four passes share one buffer. Each xdrmem_create starts again at its beginning, so a decode
// reads exactly what the encode before it wrote.
void BM_RpcTirpcCoding(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        // The call: encoded by the caller, decoded by the server.
        XDR x;
        xdrmem_create(&x, buffer, sizeof buffer, XDR_ENCODE);
        rpc_msg call{};
        call.rm_xid = 1;
        call.rm_direction = CALL;
        // RPC message version 2 is required: xdr_callmsg refuses to encode a call with another
        // value.
        call.rm_call.cb_rpcvers = 2;
        call.rm_call.cb_prog = kProgram;
        call.rm_call.cb_vers = 1;
        call.rm_call.cb_proc = 7;
        call.rm_call.cb_cred = _null_auth;
        call.rm_call.cb_verf = _null_auth;
        u_int argument = 41;
        xdr_callmsg(&x, &call);
        xdr_u_int(&x, &argument);
        xdr_destroy(&x);
        xdrmem_create(&x, buffer, sizeof buffer, XDR_DECODE);
        rpc_msg in{};
        // Room for decoded authentication bodies, which RPC limits to 400 bytes. The null
        // credentials sent here have length 0, so nothing is written into them.
        char credential[400], verifier[400];
        in.rm_call.cb_cred.oa_base = credential;
        in.rm_call.cb_verf.oa_base = verifier;
        xdr_callmsg(&x, &in);
        xdr_u_int(&x, &argument);
        xdr_destroy(&x);
        // The reply: encoded by the server, decoded by the caller.
        u_int result = argument + 1;
        rpc_msg reply{};
        reply.rm_xid = 1;
        reply.rm_direction = REPLY;
        reply.rm_reply.rp_stat = MSG_ACCEPTED;
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_stat = SUCCESS;
        reply.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&result);
        reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(CodeResult);
        xdrmem_create(&x, buffer, sizeof buffer, XDR_ENCODE);
        xdr_replymsg(&x, &reply);
        xdr_destroy(&x);
        u_int decoded = 0;
        rpc_msg back{};
        back.acpted_rply.ar_verf.oa_base = verifier;
        back.acpted_rply.ar_results.where = reinterpret_cast<caddr_t>(&decoded);
        back.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(CodeResult);
        xdrmem_create(&x, buffer, sizeof buffer, XDR_DECODE);
        xdr_replymsg(&x, &back);
        xdr_destroy(&x);
        // Uses the final value, 42 for an argument of 41, so the compiler cannot discard the
        // decoding.
        benchmark::DoNotOptimize(decoded);
    }
}

// A scratch directory with one file of the benchmark's size.
struct Scratch {
    // mkdtemp replaces the X characters in name, so it must be a writable array. The temporary
    // stream closes at the end of its statement, which puts the content in the file before a
    // transfer opens it. Size 0 gives an empty file.
    explicit Scratch(std::size_t size) {
        char name[] = "/tmp/tkv-bench-XXXXXX";
        path = ::mkdtemp(name);
        content = Pattern(size);
        std::ofstream(path + "/file.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    }
    ~Scratch() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
    Bytes content;
};

// Questions are answered yes inside the call itself, so a transfer never waits for a person.
class QuietUi : public TftpUi {
public:
    void ShowMessage(const std::string&, const std::string&, bool) override {}
    void AskYesNo(const std::string&, std::function<void(bool)> answer) override { answer(true); }
    bool StatusDialogOpen() override { return false; }
    void OpenStatusDialog() override {}
    void CloseStatusDialog() override {}
    void StatusLine(const std::string&) override {}
    void Counters(const FtpCounters&) override {}
};

// The directories, file objects and ui are declared before b2b, which is given their addresses, so
// they outlive it.
void TftpGet(benchmark::State& state, std::size_t size) {
    Scratch machineDir(size), pcDir(0);
    DirectoryFiles machineFiles(machineDir.path), pcFiles(pcDir.path);
    QuietUi ui;
    BackToBack b2b(&ui, &pcFiles, &ui, &machineFiles);
    Quiet(b2b);
    b2b.machine.stack->StartTftpServer();
    for (auto _ : state) {
        // The wait below ends as soon as sent is not empty. A message left from the previous
        // iteration would end it before the new transfer had run.
        b2b.pc.windows.sent.clear();
        std::filesystem::remove(pcDir.path + "/copy.bin");
        FtpClientCall(*b2b.pc.stack, TransferRecord{0, "file.bin", "copy.bin", "octet", kAddressIot});
        // The transfer itself, then its closing periods on the manual clock.
        b2b.RunUntil([&] { return !b2b.pc.windows.sent.empty(); }, 200);
    }
    // The second member of the first message is the transfer's result, and anything but 0 counts
    // as failure.
    if (b2b.pc.windows.sent.empty() || b2b.pc.windows.sent[0].second != 0) state.SkipWithError("transfer failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Copy(benchmark::State& state, std::size_t size) {
    const Bytes source = Pattern(size);
    Bytes target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        // Makes the compiler assume the copied bytes are read, so it does not drop the repeated
        // memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The sizes differ by a factor of 16. A cost linear in size leaves the ratio to memcpy about
// level, while a quadratic one would raise it about 16 times.
constexpr std::size_t kSmall = 256 * 1024;
constexpr std::size_t kLarge = 4 * 1024 * 1024;

// The lambda runs while statics are initialised, so registration is done before main starts. The
// ratios find their benchmarks by name, so the strings in both groups must match exactly.
const int registered = [] {
    benchmark::RegisterBenchmark("BM_RpcCallBackToBack", BM_RpcCallBackToBack)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RpcTirpcCoding", BM_RpcTirpcCoding)->UseRealTime();
    benchmark::RegisterBenchmark("BM_TftpGet256K", [](benchmark::State& s) { TftpGet(s, kSmall); })->UseRealTime();
    benchmark::RegisterBenchmark("BM_Memcpy256K", [](benchmark::State& s) { Copy(s, kSmall); })->UseRealTime();
    benchmark::RegisterBenchmark("BM_TftpGet4M", [](benchmark::State& s) { TftpGet(s, kLarge); })->UseRealTime();
    benchmark::RegisterBenchmark("BM_Memcpy4M", [](benchmark::State& s) { Copy(s, kLarge); })->UseRealTime();
    tkv_bench::RegisterRatio("RPC call through two stacks back to back / libtirpc call and reply coding",
                             "BM_RpcCallBackToBack", "BM_RpcTirpcCoding", 20.0);
    // Same aim at both sizes: the ratio should not grow with the file.
    tkv_bench::RegisterRatio("TFTP get of 256 KiB over the fixture / memcpy of 256 KiB", "BM_TftpGet256K",
                             "BM_Memcpy256K", 2000.0);
    tkv_bench::RegisterRatio("TFTP get of 4 MiB over the fixture / memcpy of 4 MiB", "BM_TftpGet4M", "BM_Memcpy4M",
                             2000.0);
    return 0;
}();

}  // namespace

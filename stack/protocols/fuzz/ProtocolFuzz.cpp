// libFuzzer target: the service PC's stack from the driver binding up. The input's first byte
// picks the mode (ProtocolFrames.h); the RPC modes are in RpcModes.cpp. This file's mode feeds
// frames from the line: the LNP header and routing, LTP fragments and their reassembly, the port
// lookup's RPC call headers with their credentials and verifiers, and the TFTP server's read,
// write, data, ACK and error packets against a transfer directory. What must hold:
// - a message handed to a transport user is never longer than the fragments fed for it: no
//   user ever receives more bytes than the frames carried;
// - a frame the stack sends back is one the network layer could carry: at most 600 bytes, with
//   its LNP length field equal to its size;
// - a name a TFTP peer sends never resolves outside the transfer directory: the directory's
//   parent holds nothing new, and the file beside it, reachable from inside only by a link, is
//   untouched;
// - after the stack is torn down, nothing is left (the leak checker).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "BackToBack.h"
#include "protocols/fuzz/FuzzCheck.h"
#include "protocols/fuzz/ProtocolFrames.h"
#include "protocols/Network.h"
#include "protocols/Tftp.h"

using namespace tkv::proto;
using namespace tkv::proto::fuzz;
using namespace tkv::proto::test;
namespace fs = std::filesystem;

namespace {

// Answers TFTP's questions when the input says so; shows nothing.
class QuietUi : public TftpUi {
public:
    void ShowMessage(const std::string&, const std::string&, bool) override {}
    void AskYesNo(const std::string&, std::function<void(bool)> answer) override { pending = std::move(answer); }
    bool StatusDialogOpen() override { return open; }
    void OpenStatusDialog() override { open = true; }
    void CloseStatusDialog() override { open = false; }
    void StatusLine(const std::string&) override {}
    void Counters(const FtpCounters&) override {}
    std::function<void(bool)> pending;
    bool open = false;
};

// <root>/xfer is the transfer directory; <root>/outside/secret sits beside it, and
// <root>/xfer/out is a link to <root>/outside.
struct Directories {
    Directories() {
        char name[] = "/tmp/tkv-protofuzz-XXXXXX";
        root = ::mkdtemp(name);
        fs::create_directory(root + "/xfer");
        fs::create_directory(root + "/outside");
        std::ofstream(root + "/outside/secret") << "secret";
        fs::create_directory_symlink("../outside", root + "/xfer/out");
        std::ofstream(root + "/xfer/remote.bin") << std::string(700, 'r');
    }
    ~Directories() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void CheckConfined() const {
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(root)) {
            const std::string n = e.path().filename();
            Check(n == "xfer" || n == "outside");
            ++entries;
        }
        Check(entries == 2);
        entries = 0;
        for (const auto& e : fs::directory_iterator(root + "/outside")) {
            Check(e.path().filename() == "secret");
            ++entries;
        }
        Check(entries == 1);
        std::ifstream in(root + "/outside/secret");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        Check(text == "secret");
    }
    std::string root;
};

std::size_t Received(const EndpointUser& user) {
    std::size_t n = 0;
    for (const auto& seen : user.received) n += seen.payload.size();
    return n;
}

void CheckSent(StackUnderTest& s) {
    while (!s.driver.frames.empty()) {
        const SentFrame& f = s.driver.frames.front();
        Check(f.bytes.size() >= kLnpHeaderLength && f.bytes.size() <= kMaxPacketSize);
        Check(GetU16(&f.bytes[4]) == f.bytes.size());
        s.driver.frames.pop_front();
    }
}

void FuzzFrames(const uint8_t* data, size_t size) {
    Directories dirs;
    QuietUi ui;
    DirectoryFiles files(dirs.root + "/xfer");
    std::size_t fed = 0;
    {
        StackUnderTest s(PcOptions(), true, &ui, &files);
        s.stack->StartTftpServer();
        s.stack->EnsureRpcBind();
        EndpointUser fixed(*s.stack, 5000);
        EndpointUser automatic(*s.stack);
        std::size_t at = 0;
        while (at + 3 <= size) {
            const std::uint8_t control = data[at];
            const std::size_t n = std::min<std::size_t>(GetU16(data + at + 1) % kFrameLengthModulus, size - at - 3);
            at += 3;
            for (int i = 0; i < kFrameSteps[control & 3]; ++i) s.Step();
            if (ui.pending && (control & (kAnswerYes | kAnswerNo))) {
                auto answer = std::move(ui.pending);
                ui.pending = nullptr;
                answer((control & kAnswerYes) != 0);
                s.DeliverCoreMessages();
            }
            if (n >= kLnpHeaderLength + kLtpHeaderLength) fed += n - kLnpHeaderLength - kLtpHeaderLength;
            std::vector<std::uint8_t> frame(data + at, data + at + n);
            at += n;
            s.stack->OnDriverPacket(frame.size(), reinterpret_cast<std::intptr_t>(frame.data()));
            s.DeliverCoreMessages();
            CheckSent(s);
            Check(Received(fixed) + Received(automatic) <= fed);
        }
        // Long enough for every reassembly and transfer to time out.
        for (int i = 0; i < 400; ++i) s.Step();
        CheckSent(s);
        Check(Received(fixed) + Received(automatic) <= fed);
        ui.pending = nullptr;
    }
    dirs.CheckConfined();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % kModes) {
        case kModeFrames: FuzzFrames(data + 1, size - 1); break;
        case kModeServer: FuzzRpcServer(data + 1, size - 1); break;
        case kModeClient: FuzzRpcClient(data + 1, size - 1); break;
        case kModeHeaders: FuzzRpcHeaders(data + 1, size - 1); break;
    }
    return 0;
}

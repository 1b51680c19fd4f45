// Trellan32Echo: Trellan32 as the tests and benchmarks run it against the echo stack. The
// program is the real one (its stack starts in Stand Alone, its frame, server, queues, record
// table and result handlers are the program's own); only the service exports that the
// forwarding calls are the fake stack's, in echo mode: each call is answered after a short
// delay, in call order per service, with what it carried (EchoRows.h). A call that carries a
// job's parameters gets that JobId back as Copy's kind 1; any other call gets kind 7 without a
// record, which reaches its requester with a zero payload.
//
// TKV_ECHO_DELAY_US sets the delay of each answer in microseconds (200 unless set): a test that
// must fill a service's queue in the stack lengthens it. TKV_ECHO_SLOW_QUEUE=QUEUE:US sets it for
// one service's queue alone (a test that must have answers fall due later than others).
//
// At the end it writes how many records nobody fetched and how many of its clients' calls the
// fake took, so that a test can tell that every answer was fetched. The diagnostic syncs of the
// link's establishment, which the manager's own Communications Status dialog makes through the
// client library, are not its clients' and are not counted.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/CloseSignals.h"
#include "FakeStack.h"
#include "FrameMessages.h"
#include "ConfigReadCalls.h"
#include "ManagerProgram.h"
#include "OrvelXdr.hpp"
#include "Phases.h"
#include "ReplyRecords.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/RuntimeDir.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/QtMessageBox.h"

using namespace trellan;

namespace {

constexpr std::chrono::microseconds kEchoDelay{200};

// A decoded record the fake sends to the frame, freed as the stack frees its results.
template <class T>
std::shared_ptr<void> Owned(XdrCoder coder, T* record) {
    return std::shared_ptr<void>(record, [coder](void* r) {
        orvelxdr::XdrFreeRecord(coder, r);
        delete static_cast<T*>(r);
    });
}

FakeStack::EchoReply Echo(const FakeStack::CallRecord& call) {
    const XdrCoder argument = ExportRow(call.id).argument;
    if (argument == orvelxdr::XdrJobMngParameters) return FakeStack::EchoJobId(call);
    if (argument != orvelxdr::XdrAttributeSeq) return {7, nullptr};
    std::vector<std::uint8_t> buffer(call.encoded);
    buffer.resize(XdrBufferSize, 0);
    auto* seq = new orvelxdr::AttributeSeq{};
    if (!orvelxdr::XdrDecodeChecked(orvelxdr::XdrAttributeSeq, seq, buffer.data()).ok) {
        orvelxdr::XdrFreeRecord(orvelxdr::XdrAttributeSeq, seq);
        *seq = {};
    }
    if (call.queue == kPendingUI) return {5, Owned(orvelxdr::XdrAttributeSeq, seq)};
    auto* status = new orvelxdr::SOAStatus{};
    status->attributeSeq = *seq;  // moved: the sequence's items now belong to the status
    delete seq;
    return {8, Owned(orvelxdr::XdrSOAStatus, status)};
}

// The echo build reads no configuration: its stack's calls are the clients' alone.
class NoConfigRead final : public ConfigReadCalls {
public:
    BOOL SMListStatuses(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SMServiceLOAValues(HWND, UINT, const std::vector<std::uint32_t>&) override { return TRUE; }
    BOOL SMListPlatformIds(HWND, UINT) override { return TRUE; }
    BOOL RegSvcListAllSEV1(HWND, UINT) override { return TRUE; }
    BOOL QMPMSvcGetSWVersionV1(HWND, UINT) override { return TRUE; }
    BOOL SELVANEPeServiceLOAValues(HWND, UINT, const std::vector<std::uint32_t>&) override { return TRUE; }
    BOOL SELVANEPeModuleLOAValues(HWND, UINT, std::uint32_t, orvelxdr::ModuleId,
                                  const std::vector<std::uint32_t>&) override {
        return TRUE;
    }
    BOOL SELVANERegisterForNotify(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEReInitCommunications() override { return TRUE; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A program of the tests: no display needed unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    platform::qt::InstallQtBridge();
    platform::qt::InstallQtMessageBoxHandler();
    platform::TraceMessageBoxes("Trellan32");

    std::string why;
    if (platform::RuntimeDirectory(&why).empty()) {
        std::fprintf(stderr, "Trellan32Echo: %s\n", why.c_str());
        return 1;
    }

    FakeStack echo;
    NoConfigRead noConfigRead;
    ProgramOptions options;
    options.seam = &echo;
    options.configCalls = &noConfigRead;
    ManagerProgram program(std::move(options));
    platform::qt::CloseSignals closeSignals([&](int) {
        if (CMainFrame* frame = program.App().Frame()) PostMessage(frame->handle(), WM_TRELLAN_CLOSE_CALL, 0, 0);
    });

    switch (program.Start(arguments, &why)) {
        case CTrellan32App::Start::SecondCopy: return 0;
        case CTrellan32App::Start::Failed:
            std::fprintf(stderr, "Trellan32Echo: the start failed: %s\n", why.c_str());
            return 1;
        case CTrellan32App::Start::Run: break;
    }
    echo.SetFrame(program.App().Frame()->handle());
    std::chrono::microseconds delay = kEchoDelay;
    if (const char* text = std::getenv("TKV_ECHO_DELAY_US"); text && *text)
        delay = std::chrono::microseconds(std::strtol(text, nullptr, 10));
    echo.StartEcho(Echo, delay);
    if (const char* text = std::getenv("TKV_ECHO_SLOW_QUEUE"); text && *text) {
        char* rest = nullptr;
        const long queue = std::strtol(text, &rest, 10);
        if (rest && *rest == ':')
            echo.SetEchoDelay(static_cast<int>(queue), std::chrono::microseconds(std::strtol(rest + 1, nullptr, 10)));
    }
    qapp.exec();
    echo.StopEcho();
    echo.SetFrame(0);
    std::size_t calls = 0;
    for (const FakeStack::CallRecord& call : echo.Calls())
        if (call.id != StackExport::DiagSyncV1) ++calls;
    const int code = program.Finish();
    std::fprintf(stderr, "Trellan32Echo: %zu calls, %zu records left\n", calls, program.Records().Size());
    return code;
}

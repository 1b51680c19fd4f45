// The tracer over the platform: it finds the window by its title, reads the mode the window
// carries, and posts; the mode set on the one window governs every tracer of the process.
#include <gtest/gtest.h>

#include <memory>

#include <platform/Messages.h>
#include <platform/Window.h>

#include "trace/PlatformTraceLink.h"

namespace tkv {
namespace {

// A bare trace window on the test thread that keeps the lines it is given.
class LineWindow : public platform::Window {
public:
    LineWindow() : Window({}, kTraceWindowTitle) {}
    ~LineWindow() override {
        MSG msg;
        while (PeekMessage(&msg, handle(), WM_TKV_TRACE_LINE, WM_TKV_TRACE_LINE, PM_REMOVE))
            delete reinterpret_cast<TraceLine*>(msg.lParam);
    }
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_TKV_TRACE_LINE) return Window::onMessage(message, wParam, lParam);
        std::unique_ptr<TraceLine> line(reinterpret_cast<TraceLine*>(lParam));
        texts.push_back(line->text);
        return 0;
    }
    void SetMode(int mode) { SetProp(handle(), kTraceModeProperty, EncodeTraceModeProperty(mode)); }
    // Handles what has been posted to this thread so far.
    void Pump() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    std::vector<std::string> texts;
};

TEST(PlatformTraceLink, WithNoWindowNothingIsPosted) {
    PlatformTraceLink link;
    EXPECT_EQ(link.FindTraceWindow(), 0u);
    Tracer tracer(link);
    tracer.TraceMessage("nowhere to go", kTraceNormal);  // the leak checker sees a lost line
}

TEST(PlatformTraceLink, WindowWithoutAModeShowsNothing) {
    LineWindow window;
    PlatformTraceLink link;
    ASSERT_EQ(link.FindTraceWindow(), window.handle());
    EXPECT_EQ(link.TraceMode(window.handle()), kTraceNoTracing);
    Tracer(link).TraceMessage("hidden", kTraceNormal);
    window.Pump();
    EXPECT_TRUE(window.texts.empty());
}

TEST(PlatformTraceLink, TheWindowsModeGovernsEveryTracer) {
    LineWindow window;
    PlatformTraceLink stackLink, driverLink;  // one per library
    Tracer stack(stackLink), driver(driverLink);
    driver.SetAutoScroll(false);
    window.SetMode(kTraceRpc);
    stack.TraceMessage("stack rpc", kTraceRpc);
    stack.TraceMessage("stack tftp", kTraceTftp);
    driver.TraceMessage("driver normal", kTraceNormal);
    window.SetMode(kTraceVerbose);
    stack.TraceMessage("stack tftp 2", kTraceTftp);
    driver.TraceMessage("driver verbose", kTraceVerbose);
    window.SetMode(kTraceNoTracing);
    stack.TraceMessage("off", kTraceNormal);
    window.Pump();
    EXPECT_EQ(window.texts, (std::vector<std::string>{"stack rpc", "stack tftp 2", "driver verbose"}));
}

TEST(PlatformTraceLink, PostToAWindowThatIsGoneIsRefused) {
    PlatformTraceLink link;
    HWND gone = 0;
    {
        LineWindow window;
        gone = window.handle();
    }
    auto line = std::make_unique<TraceLine>();
    EXPECT_FALSE(link.PostLine(gone, line.get()));  // still ours to free
}

}  // namespace
}  // namespace tkv

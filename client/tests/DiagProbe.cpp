// diagprobe: a diagnostic program of the tests. It links Selvane32 as any diagnostic program
// does, owns one collector window on its main thread, and takes one command a line on standard
// input, answering each on standard output with one line:
//
//   window                      -> "window <hwnd>"           the collector's handle
//   pid                         -> "pid <pid>"
//   expect <message> <type>     -> "ok"                      deliveries of <message> are copied
//                                                             with <type>'s coder
//   call <export> <arg>...      -> "ret <int32>"             or "noexport <export>"
//        an argument is W (the collector's handle), a decimal number, x:<hex> (a text, its bytes
//        in hex), @<type>:<hex> (a pointer to a record of <type>, decoded from its XDR encoding
//        in hex) or =<type>:<hex> (such a record by value, at most 8 bytes: one register)
//   query <export> <answer> <arg>... -> "answer <value>"    or "answer null", "noexport <export>"
//        a synchronous export whose result is <answer>: u8, u16 or u32 (a decimal value), text
//        (x:<hex> of the text), version (the PlatformVersionStruct returned by value) or a
//        record type (a pointer to one); a record is answered as its XDR encoding in hex
//   wait <message> <ms>         -> "got <message> <wParam> <lParam> <posted> <hex>" or "timeout"
//        the oldest delivery of <message> not yet reported; hex is the copy ("-" for none)
//   fds                         -> "fds <n>"                 the descriptors this process holds open
//   churn <n>                   -> "churn threads=<t> answered=<a>"
//        n threads one after another, each asks SELVANEGetConnectionType once and ends; a: the
//        answers that were not the failure value 3; t stops short when a thread's call does not
//        return within 10 s (that thread is left behind)
//   quit                        -> ends the program (exit code 0)
//
// Every delivery is copied in the handler, as a program must: the relay releases the record as
// soon as the send returns. A bad command is answered "error <why>" and changes nothing.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "OrvelXdr.hpp"
#include "Selvane32.h"
#include "XdrSamples.hpp"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "platform/Win.h"

namespace {

constexpr UINT WM_PROBE_LINE = WM_USER + 0x300;  // lParam: a std::string* the loop frees

const orvelxdr::samples::SampleType* TypeNamed(const std::string& name) {
    for (std::size_t i = 0; i < orvelxdr::samples::kSampleTypeCount; ++i)
        if (name == orvelxdr::samples::kSampleTypes[i].name) return &orvelxdr::samples::kSampleTypes[i];
    return nullptr;
}

std::string Hex(const std::uint8_t* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool Unhex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Delivery {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool posted;
    std::string copy;  // hex, "-" when not copied
};

class Collector : public platform::Window {
public:
    void Expect(UINT message, XdrCoder coder) { coders_[message] = coder; }
    LRESULT onMessage(UINT m, WPARAM w, LPARAM l) override {
        Delivery d{m, w, l, dispatching, "-"};
        auto it = coders_.find(m);
        if (it != coders_.end() && l) {
            std::uint8_t buffer[XdrBufferSize] = {};
            const orvelxdr::XdrResult r = orvelxdr::XdrEncodeChecked(it->second, reinterpret_cast<void*>(l), buffer);
            d.copy = r.ok ? Hex(buffer, r.used) : "unencodable";
        }
        deliveries.push_back(std::move(d));
        return 0;
    }

    std::deque<Delivery> deliveries;
    bool dispatching = false;

private:
    std::map<UINT, XdrCoder> coders_;
};

// An argument as the exports take it: a 32-bit value or a pointer in a 64-bit register.
struct Args {
    std::vector<std::uintptr_t> values;
    std::vector<std::unique_ptr<std::string>> texts;
    struct Record {
        const orvelxdr::samples::SampleType* type;
        std::vector<std::uint64_t> storage;
    };
    std::vector<std::unique_ptr<Record>> records;
    ~Args() {
        for (auto& r : records) orvelxdr::XdrFreeRecord(r->type->coder, r->storage.data());
    }
};

class Probe {
public:
    int Run() {
        platform::Thread reader;
        const DWORD mainThread = GetCurrentThreadId();
        std::atomic<bool> inputEnded{false};
        reader.Start([mainThread, &inputEnded] {
            std::string line;
            while (std::getline(std::cin, line))
                PostThreadMessage(mainThread, WM_PROBE_LINE, 0, reinterpret_cast<LPARAM>(new std::string(line)));
            inputEnded = true;
            PostThreadMessage(mainThread, WM_PROBE_LINE, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
        });
        MSG msg;
        while (!done_ && GetMessage(&msg, 0, 0, 0) > 0) Take(msg);
        // An orderly exit, as a program's: the library is unloaded and joins its own threads.
        // The reader may still be blocked on standard input: the process ends without it (exit
        // leaves this frame, and the reader's object, as they are).
        if (inputEnded) reader.Join();
        std::fflush(stdout);
        std::exit(0);
    }

private:
    void Take(const MSG& msg) {
        if (msg.hwnd) {
            collector_.dispatching = true;
            DispatchMessage(&msg);
            collector_.dispatching = false;
            return;
        }
        if (msg.message != WM_PROBE_LINE) return;
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(msg.lParam));
        if (waiting_) {
            queued_.push_back(std::move(*line));
            return;
        }
        Command(*line);
        while (!waiting_ && !queued_.empty() && !done_) {
            std::string next = std::move(queued_.front());
            queued_.pop_front();
            Command(next);
        }
    }

    void Command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb.empty()) return;
        if (verb == "quit") {
            done_ = true;
        } else if (verb == "window") {
            Say("window " + std::to_string(collector_.handle()));
        } else if (verb == "pid") {
            Say("pid " + std::to_string(getpid()));
        } else if (verb == "expect") {
            UINT message = 0;
            std::string type;
            in >> message >> type;
            const auto* t = TypeNamed(type);
            if (!t) return Say("error no type " + type);
            collector_.Expect(message, t->coder);
            Say("ok");
        } else if (verb == "fds") {
            Say("fds " + std::to_string(OpenDescriptors()));
        } else if (verb == "churn") {
            int n = 0;
            in >> n;
            Churn(n);
        } else if (verb == "call") {
            Call(in);
        } else if (verb == "query") {
            Query(in);
        } else if (verb == "wait") {
            UINT message = 0;
            DWORD ms = 0;
            in >> message >> ms;
            Wait(message, ms);
        } else {
            Say("error unknown command " + verb);
        }
    }

    static int OpenDescriptors() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (const dirent* e = readdir(d))
                if (e->d_name[0] != '.') ++n;
            closedir(d);
        }
        return n - 1;  // less the one that reads the folder
    }

    // Threads that each make one call and end, one after another; the collector's deliveries
    // are served meanwhile (a join is a serving wait).
    static void Churn(int n) {
        int threads = 0, answered = 0;
        for (; threads < n; ++threads) {
            auto answer = std::make_shared<std::atomic<std::uint32_t>>(3);
            auto* t = new platform::Thread;
            if (!t->Start([answer] { answer->store(SELVANEGetConnectionType()); })) {
                delete t;
                break;
            }
            if (t->Join(10000) != WAIT_OBJECT_0) break;  // left behind, never freed: it may still run
            delete t;
            if (answer->load() != 3) ++answered;
        }
        Say("churn threads=" + std::to_string(threads) + " answered=" + std::to_string(answered));
    }

    void Call(std::istringstream& in) {
        std::string name;
        in >> name;
        void* symbol = dlsym(RTLD_DEFAULT, name.c_str());
        if (!symbol) return Say("noexport " + name);
        Args args;
        if (!TakeArgs(in, args)) return;
        const auto ret = Invoke<std::int32_t>(symbol, args.values);
        if (!ret) return Say("error too many arguments");
        Say("ret " + std::to_string(*ret));
    }

    void Query(std::istringstream& in) {
        std::string name, answer;
        in >> name >> answer;
        void* symbol = dlsym(RTLD_DEFAULT, name.c_str());
        if (!symbol) return Say("noexport " + name);
        const orvelxdr::samples::SampleType* type = nullptr;
        if (answer != "u8" && answer != "u16" && answer != "u32" && answer != "text" && answer != "version" &&
            !(type = TypeNamed(answer)))
            return Say("error no answer type " + answer);
        Args args;
        if (!TakeArgs(in, args)) return;
        const auto& v = args.values;
        std::optional<std::string> said;
        if (answer == "u8") {
            if (auto r = Invoke<std::uint8_t>(symbol, v)) said = std::to_string(*r);
        } else if (answer == "u16") {
            if (auto r = Invoke<std::uint16_t>(symbol, v)) said = std::to_string(*r);
        } else if (answer == "u32") {
            if (auto r = Invoke<std::uint32_t>(symbol, v)) said = std::to_string(*r);
        } else if (answer == "text") {
            if (auto r = Invoke<const char*>(symbol, v))
                said = *r ? "x:" + Hex(reinterpret_cast<const std::uint8_t*>(*r), std::strlen(*r)) : "null";
        } else if (answer == "version") {
            if (auto r = Invoke<SelvanePlatformVersionStruct>(symbol, v)) {
                orvelxdr::PlatformVersionStruct record;
                std::memcpy(static_cast<void*>(&record), &*r, sizeof record);
                said = Encoded(orvelxdr::XdrPlatformVersionStruct, &record);
            }
        } else if (auto r = Invoke<const void*>(symbol, v)) {
            said = *r ? Encoded(type->coder, *r) : "null";
        }
        if (!said) return Say("error too many arguments");
        Say("answer " + *said);
    }

    static std::string Encoded(XdrCoder coder, const void* record) {
        std::uint8_t buffer[XdrBufferSize] = {};
        const orvelxdr::XdrResult r = orvelxdr::XdrEncodeChecked(coder, record, buffer);
        return r.ok ? Hex(buffer, r.used) : "unencodable";
    }

    // Calls an export with up to four register-sized arguments; none when there are more.
    template <class R>
    static std::optional<R> Invoke(void* symbol, const std::vector<std::uintptr_t>& v) {
        using U = std::uintptr_t;
        switch (v.size()) {
            case 0: return reinterpret_cast<R (*)()>(symbol)();
            case 1: return reinterpret_cast<R (*)(U)>(symbol)(v[0]);
            case 2: return reinterpret_cast<R (*)(U, U)>(symbol)(v[0], v[1]);
            case 3: return reinterpret_cast<R (*)(U, U, U)>(symbol)(v[0], v[1], v[2]);
            case 4: return reinterpret_cast<R (*)(U, U, U, U)>(symbol)(v[0], v[1], v[2], v[3]);
            default: return std::nullopt;
        }
    }

    // The arguments of a call; false (the error said) when one does not parse.
    bool TakeArgs(std::istringstream& in, Args& args) {
        std::string word;
        auto fail = [this](const std::string& why) {
            Say("error " + why);
            return false;
        };
        while (in >> word) {
            if (word == "W") {
                args.values.push_back(collector_.handle());
            } else if (word.rfind("x:", 0) == 0) {
                std::vector<std::uint8_t> bytes;
                if (!Unhex(word.substr(2), bytes)) return fail("bad text " + word);
                args.texts.push_back(std::make_unique<std::string>(bytes.begin(), bytes.end()));
                args.values.push_back(reinterpret_cast<std::uintptr_t>(args.texts.back()->c_str()));
            } else if (word[0] == '@' || word[0] == '=') {
                const bool byValue = word[0] == '=';
                const auto colon = word.find(':');
                const auto* type = colon == std::string::npos ? nullptr : TypeNamed(word.substr(1, colon - 1));
                std::vector<std::uint8_t> bytes;
                if (!type || !Unhex(word.substr(colon + 1), bytes) || bytes.size() > XdrBufferSize ||
                    (byValue && type->size > sizeof(std::uintptr_t)))
                    return fail("bad record " + word);
                bytes.resize(XdrBufferSize, 0);
                auto record = std::make_unique<Args::Record>();
                record->type = type;
                record->storage.resize(type->size / sizeof(std::uint64_t) + 1);
                const orvelxdr::XdrResult r =
                    orvelxdr::XdrDecodeChecked(type->coder, record->storage.data(), bytes.data());
                args.records.push_back(std::move(record));
                if (!r.ok) return fail("record does not decode " + word);
                std::uintptr_t value = reinterpret_cast<std::uintptr_t>(args.records.back()->storage.data());
                // A small record by value travels in one register, its bytes in memory order.
                if (byValue) std::memcpy(&value, args.records.back()->storage.data(), sizeof value);
                args.values.push_back(value);
            } else {
                char* end = nullptr;
                const long long v = std::strtoll(word.c_str(), &end, 10);
                if (!end || *end) return fail("bad number " + word);
                args.values.push_back(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(v)));
            }
        }
        return true;
    }

    // Serves the window (sent deliveries arrive inside the serving wait, posted ones are taken
    // here) until a delivery of message is there or ms have passed.
    void Wait(UINT message, DWORD ms) {
        waiting_ = true;
        const DWORD start = GetTickCount();
        for (;;) {
            for (auto it = collector_.deliveries.begin(); it != collector_.deliveries.end(); ++it) {
                if (it->message != message) continue;
                const Delivery d = *it;
                collector_.deliveries.erase(it);
                waiting_ = false;
                return Say("got " + std::to_string(d.message) + " " + std::to_string(d.wParam) + " " +
                           std::to_string(d.lParam) + " " + (d.posted ? "1" : "0") + " " + d.copy);
            }
            const DWORD spent = GetTickCount() - start;
            if (spent >= ms) break;
            MSG msg;
            if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    done_ = true;
                    break;
                }
                Take(msg);
                continue;
            }
            platform::WaitServing(std::span<platform::Waitable* const>{}, std::min<DWORD>(ms - spent, 10));
        }
        waiting_ = false;
        Say("timeout");
    }

    Collector collector_;
    bool waiting_ = false;
    bool done_ = false;
    std::deque<std::string> queued_;
};

}  // namespace

int main() {
    // Linked, not only looked up: the exports are found with dlsym in the library loaded here.
    volatile auto keep = &SelvaneTerminateSession;
    (void)keep;
    Probe probe;
    return probe.Run();
}

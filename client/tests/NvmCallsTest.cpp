// The NVM download calls against the fake manager: which load the setup and the load method
// choose, what the load request carries, the fixed answers of the older NVM interface; and the
// built library exporting every name of the table.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ExportTable.h"
#include "FakeManager.h"
#include "HostPosts.h"
#include "Helpers.h"
#include "Selvane32.h"
#include "TestLibrary.h"
#include "TrellanRpcInterface.h"
#include "platform/Mailbox.h"
#include "platform/MessageBox.h"
#include "platform/profile.h"

extern "C" std::size_t CLayoutOfServiceModuleId(std::size_t* moduleIdAt);
extern "C" std::size_t CLayoutOfPlatformVersion(std::size_t* armAt);
extern "C" std::size_t CLayoutOfNvmResult(std::size_t* reservedAt);

namespace {

using selvane_test::FakeManager;

std::string Describe(const NvmOperationResult& r) {
    return std::to_string(r.code) + " \"" + std::string(r.text, strnlen(r.text, sizeof r.text)) + "\" " +
           std::to_string(r.reserved);
}

class NvmCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.Start());
        ASSERT_TRUE(library.Start());
        previousBoxes =
            platform::SetMessageBoxHandler([this](HWND, const std::string& text, const std::string&, UINT type) {
                boxes.push_back(text + (type == MB_OK ? " (OK)" : " (other buttons)"));
                return IDOK;
            });
    }
    void TearDown() override {
        platform::SetMessageBoxHandler(previousBoxes);
        std::remove(SetupFile().c_str());
        library.Reset();
    }
    static std::string SetupFile() { return platform::profile::ResolveFileName("tkvsetup32.ini"); }
    // Writes the setup file with OSTRAND LoadMethod (none: no such key).
    static void SetLoadMethod(const char* value) {
        std::ofstream out(SetupFile(), std::ios::trunc);
        out << "[OSTRAND]\r\n";
        if (value) out << "LoadMethod=" << value << "\r\n";
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(60)};
    FakeManager manager;
    selvane_test::InstalledLibrary library;
    platform::MessageBoxHandler previousBoxes;
    std::vector<std::string> boxes;
};

TEST_F(NvmCallsTest, TheSetupAndTheLoadMethodChooseTheLoad) {
    const struct {
        const char* setting;  // null: no key
        std::uint32_t method;
        std::uint16_t subOperation;
    } cases[] = {
        {nullptr, 0, 0}, {"Ftp", 0, 1},   {"ftp", 0, 0},  {"FTP", 1, 0}, {"Ftp ", 0, 1},
        {"ftp", 2, 1},   {nullptr, 2, 1}, {"Diag", 2, 1}, {"Ftp", 1, 1},
    };
    const DWORD relay = library->RelayThreadId();
    std::uint32_t message = 1100;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(no key)") + ", method " + std::to_string(c.method));
        SetLoadMethod(c.setting);
        const std::size_t before = manager.CountOf(trellan::kTrellanLoadNvmValues);
        ClientLoadNVMCurrentValues(c.method, 0xfffff001u, ++message);
        const auto calls = manager.CallsOf(trellan::kTrellanLoadNvmValues);
        ASSERT_EQ(calls.size(), before + 1);
        const FakeManager::Call& call = calls.back();
        EXPECT_EQ(call.args.subOperation, c.subOperation);
        EXPECT_EQ(call.args.replyWindow, 0xfffff001u);
        EXPECT_EQ(call.args.replyMessage, message);
        EXPECT_EQ(call.args.relayThread, relay);
        EXPECT_EQ(call.buffer, std::vector<std::uint8_t>(trellan::kXdrBufferSize, 0)) << "the buffer carries nothing";
    }
}

TEST_F(NvmCallsTest, StartingADownloadAnswersSuccessWhateverTheManagerDid) {
    // The manager refuses (its Boolean is not passed on), then there is none.
    manager.SetAnswer(trellan::kTrellanLoadNvmValues, 0);
    EXPECT_EQ(Describe(NVMStartDownLoad(2, 1, 1025)), "0 \"\" 0");
    ASSERT_EQ(manager.CountOf(trellan::kTrellanLoadNvmValues), 1u);
    EXPECT_EQ(manager.CallsOf(trellan::kTrellanLoadNvmValues)[0].args.subOperation, 1);
    manager.Stop();
    EXPECT_EQ(Describe(NVMStartDownLoad(0, 1, 1025)), "0 \"\" 0");
    ClientLoadNVMCurrentValues(0, 1, 1025);  // fails silently
    // A reply message that cannot travel is not sent.
    EXPECT_EQ(Describe(NVMStartDownLoad(0, 1, 70000)), "0 \"\" 0");
}

TEST_F(NvmCallsTest, TheOlderInterfaceAnswersAsFixedAndCallsNothing) {
    EXPECT_EQ(Describe(NVMCancelDownLoad(0, 1, 1025)), "0 \"\" 0");
    EXPECT_EQ(Describe(NVMWriteNVM(7, 7, 7)), "0 \"\" 0");
    EXPECT_EQ(NVMInitializeServiceNVM(1, 2, 3, 4), 0);
    EXPECT_EQ(NVMAccessInit(), 1);
    EXPECT_EQ(NVMCleanup(), 1);
    EXPECT_EQ(NVMInitializeExit(), 1);
    EXPECT_EQ(GetNVMListReference(), nullptr);
    EXPECT_TRUE(boxes.empty());
    // One box per call.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Describe(NVMLoadFile(0, 1, 1025)), "1 \"Function Not yet available\" 0");
    EXPECT_EQ(boxes, (std::vector<std::string>{"Function Not yet available (OK)", "Function Not yet available (OK)"}));
    EXPECT_TRUE(manager.Calls().empty());
}

// A C program sees the records passed by value with the layout the library uses (and the
// library checks against the codec's records).
TEST(PublicHeaderTest, CLaysOutTheByValueRecordsAsTheLibraryDoes) {
    std::size_t at = 0;
    EXPECT_EQ(CLayoutOfServiceModuleId(&at), sizeof(SelvaneServiceModuleId));
    EXPECT_EQ(at, offsetof(SelvaneServiceModuleId, moduleId));
    EXPECT_EQ(CLayoutOfPlatformVersion(&at), sizeof(SelvanePlatformVersionStruct));
    EXPECT_EQ(at, offsetof(SelvanePlatformVersionStruct, platformVersionUnion.arm));
    EXPECT_EQ(CLayoutOfNvmResult(&at), sizeof(NvmOperationResult));
    EXPECT_EQ(at, offsetof(NvmOperationResult, reserved));
    EXPECT_EQ(sizeof(NvmOperationResult), 264u);  // 4 + 256 + 4
}

// Of what other processes post to the program, its windows take the progress of the loads it
// asked through the diagnostics service alone: that reply message to that reply window, a percent
// with lParam 0. A load by file transfer (its end comes through the relay thread) adds nothing,
// and the library's list becomes the program's only where the program named none.
TEST_F(NvmCallsTest, TheProgramTakesFromOtherProcessesOnlyTheProgressOfALoadItAsked) {
    SetLoadMethod(nullptr);
    const HWND window = 0xfffff401u;
    const UINT message = 1300;
    auto takes = [](HWND h, UINT m, WPARAM w, LPARAM l) {
        return selvane::TakeNvmProgressOnly(MSG{h, m, w, l, 0}, 4242);
    };
    EXPECT_FALSE(takes(window, message, 50, 0)) << "nothing asked yet";
    ClientLoadNVMCurrentValues(2, window, message);
    EXPECT_FALSE(takes(window, message, 50, 0)) << "a load by file transfer";
    ClientLoadNVMCurrentValues(0, window, message);
    const struct {
        const char* name;
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool taken;
    } cases[] = {
        {"0 %", window, message, 0, 0, true},
        {"57 %", window, message, 57, 0, true},
        {"100 %", window, message, 100, 0, true},
        {"beyond 100", window, message, 101, 0, false},
        {"the transfer's 65535", window, message, 65535, 0, false},
        {"a pointer in lParam", window, message, 5, static_cast<LPARAM>(0xdeadbeef), false},
        {"lParam -1", window, message, 5, -1, false},
        {"another message", window, message + 1, 5, 0, false},
        {"WM_CLOSE", window, WM_CLOSE, 0, 0, false},
        {"another window", window + 1, message, 5, 0, false},
        {"a thread message", 0, message, 5, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(takes(c.window, c.message, c.wParam, c.lParam), c.taken) << c.name;
    EXPECT_TRUE(platform::SetProcessForeignPostFilterIfNone(&selvane::TakeNvmProgressOnly)) << "it is the program's";
    EXPECT_FALSE(platform::SetProcessForeignPostFilterIfNone(&platform::RefuseAllForeignPosts));
    platform::SetProcessForeignPostFilter(nullptr);
    platform::SetProcessForeignPostFilter(&platform::RefuseAllForeignPosts);  // a program's own list
    ClientLoadNVMCurrentValues(0, window, message);
    EXPECT_FALSE(platform::SetProcessForeignPostFilterIfNone(&selvane::TakeNvmProgressOnly))
        << "the program's own stays";
    platform::SetProcessForeignPostFilter(nullptr);
}

// The names a built shared library exports: its dynamic symbols that are defined and global.
std::set<std::string> ExportedNames(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) != STB_GLOBAL) continue;
            names.insert(file.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(LibraryExportsTest, TheBuiltLibraryExportsEveryRowAndTheSessionCalls) {
    const std::set<std::string> exported = ExportedNames(SELVANE_LIBRARY);
    ASSERT_FALSE(exported.empty()) << SELVANE_LIBRARY;
    std::vector<std::string> expected = {
        "InitSystem",  "InitSelvaneDLL",        "RegisterToTrellanEx",    "RegisterToTrellan",
        "PingTrellan", "UnconditionalShutdown", "SelvaneTerminateSession"};
    for (const selvane::ExportRow& row : selvane::ExportRows()) expected.push_back(row.name);
    for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << name << " is not exported";
    // The NVM names among them, five of which no export list names.
    for (const char* name :
         {"ClientLoadNVMCurrentValues", "NVMStartDownLoad", "NVMCancelDownLoad", "NVMWriteNVM", "NVMLoadFile",
          "NVMInitializeServiceNVM", "NVMAccessInit", "NVMCleanup", "NVMInitializeExit", "GetNVMListReference",
          "SELVANEGetConnectionType", "SELVANEGetSessionStatus"})
        EXPECT_TRUE(exported.count(name)) << name;
}

}  // namespace

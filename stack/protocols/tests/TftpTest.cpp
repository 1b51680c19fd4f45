// TFTP through two stacks back to back and through the local host: byte-identical transfers,
// repeats and losses on the line, the end of a transfer, refused names, questions and boxes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "BackToBack.h"
#include "protocols/Tftp.h"

namespace tkv::proto::test {
namespace {

namespace fs = std::filesystem;
using Fate = BackToBack::Fate;

// Owns one folder under the system's temporary directory and removes it, with all it holds, when
// the object dies. Pass it by reference: a copy would hold the same path, and its destructor would
// remove the folder under the original.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in the buffer it is given and returns that same buffer, so
        // the name must be a writable local; path_ takes its own copy of the text.
        std::string name = (std::filesystem::temp_directory_path() / "tkv-tftp-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal instead of throwing; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Joins by text alone. Unlike the operator of std::filesystem::path, an absolute name on the
    // right does not replace the folder but is appended to it.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Replaces whatever the file held. The stream is a temporary that is closed at the end of the
// statement, so the bytes are there for other readers on return; empty bytes leave a file of
// length 0.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives nullopt and an empty file gives empty bytes, so a test can
// tell "no destination was made" from "an empty one was made".
std::optional<Bytes> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Records what a transfer shows; questions wait until the test answers them.
class ScriptedUi : public TftpUi {
public:
    void ShowMessage(const std::string& text, const std::string& caption, bool) override {
        messages.push_back(caption + ": " + text);
    }
    // The answer is kept, not called, so the test decides when, and whether, the transfer goes on.
    // A later question replaces the pending answer, while the list of questions only grows.
    void AskYesNo(const std::string& text, std::function<void(bool)> answer) override {
        questions.push_back(text);
        pending = std::move(answer);
    }
    bool StatusDialogOpen() override { return open; }
    void OpenStatusDialog() override {
        open = true;
        ++opened;
    }
    void CloseStatusDialog() override { open = false; }
    void StatusLine(const std::string& text) override { model.AddLine(text); }
    void Counters(const FtpCounters& c) override { model.SetCounters(c); }
    // Matches a whole line exactly, among those added since the model was last replaced. Tests
    // that loop assign a fresh model first, or a line from an earlier round would satisfy the
    // check.
    bool HasLine(const std::string& text) const {
        return std::find(model.lines().begin(), model.lines().end(), text) != model.lines().end();
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::function<void(bool)> pending;
    bool open = false;
    int opened = 0;
    FtpStatusModel model;
};

// The leading 0 marks a get and the 1 in Put a put. The two names are always source, then
// destination, so the remote name comes first here and second in Put.
TransferRecord Get(const std::string& remote, const std::string& local, std::uint16_t host = 1) {
    return {0, remote, local, "octet", host};
}
TransferRecord Put(const std::string& local, const std::string& remote, std::uint16_t host = 1) {
    return {1, local, remote, "octet", host};
}

// The result a side reported when its transfer was deleted, or -1.
int Result(const StackUnderTest& s) {
    // The oldest message to window 1 counts: 0 is success, 1 failure. A test that runs several
    // transfers on one stack must clear the sent list between them, or it reads the earlier result
    // again.
    for (const auto& [w, l] : s.windows.sent)
        if (w == 1) return static_cast<int>(l);
    return -1;
}

class TftpTest : public testing::Test {
protected:
    TftpTest()
        : pcFiles(pcDir.path()), machineFiles(machineDir.path()), b2b(&pcUi, &pcFiles, &machineUi, &machineFiles) {
        // Both sides serve, though the tests on this fixture start their transfers from the PC;
        // the machine takes part through its server.
        b2b.pc.stack->StartTftpServer();
        b2b.machine.stack->StartTftpServer();
    }
    // Stops as soon as both sides have reported, whether with success or failure, and returns
    // false if that takes more than the given steps. Callers still check the two results
    // themselves.
    bool BothEnded(int steps = 200) {
        return b2b.RunUntil([&] { return Result(b2b.pc) >= 0 && Result(b2b.machine) >= 0; }, steps);
    }

    // The order matters: the file objects are built from the folders' paths, and the two stacks
    // hold pointers to the file and UI objects. Being last, the stacks are built last and
    // destroyed first.
    TempDir pcDir, machineDir;
    DirectoryFiles pcFiles, machineFiles;
    ScriptedUi pcUi, machineUi;
    BackToBack b2b;
};

TEST_F(TftpTest, GetAndPutAreByteIdentical) {
    // The sizes lie around the 512-byte block: 0 goes as one empty block, 511 as one short block,
    // 512 as a full and an empty one, 513 as 512 and 1. The last is 6144 full blocks and one of
    // 100 bytes.
    const std::size_t sizes[] = {0, 511, 512, 513, 1024, 3 * 1024 * 1024 + 100};
    // Repeat: every frame comes again after the far end's answer to it (a block after its
    // acknowledgement, an acknowledgement after the next block), as the datalink repeats a packet
    // across a resynchronisation; the copies must change nothing.
    const Fate fates[] = {Fate::Deliver, Fate::Duplicate, Fate::Repeat};
    for (std::uint32_t direction : {0u, 1u}) {
        for (Fate fate : fates) {
            for (std::size_t size : sizes) {
                SCOPED_TRACE(testing::Message() << (direction ? "put " : "get ") << size
                                                << (fate == Fate::Duplicate ? " duplicated"
                                                    : fate == Fate::Repeat  ? " repeated later"
                                                                            : ""));
                b2b.pc.windows.sent.clear();
                b2b.machine.windows.sent.clear();
                const Bytes content = Pattern(size, static_cast<unsigned>(size + direction));
                b2b.policy = [fate](const BackToBack::WireFrame&) { return fate; };
                if (direction == 0) {
                    WriteFile(machineDir / "remote.bin", content);
                    // The copy of the round before must go. If it stayed, the receiver would ask
                    // about overwriting, and as this test answers no question the transfer would
                    // wait until the steps ran out.
                    fs::remove(pcDir / "local.bin");
                    FtpClientCall(*b2b.pc.stack, Get("remote.bin", "local.bin"));
                } else {
                    WriteFile(pcDir / "local.bin", content);
                    fs::remove(machineDir / "remote.bin");
                    FtpClientCall(*b2b.pc.stack, Put("local.bin", "remote.bin"));
                }
                ASSERT_TRUE(BothEnded());
                EXPECT_EQ(Result(b2b.pc), 0);
                EXPECT_EQ(Result(b2b.machine), 0);
                const auto copy = ReadFile(direction == 0 ? pcDir / "local.bin" : machineDir / "remote.bin");
                ASSERT_TRUE(copy.has_value());
                EXPECT_TRUE(*copy == content);
                // Both transfer objects must be gone before the next round, because a client call
                // made while one exists starts nothing new.
                EXPECT_EQ(b2b.pc.stack->clientTransfer(), nullptr);
                EXPECT_EQ(b2b.machine.stack->serverTransfer(), nullptr);
            }
        }
    }
    // Messages are not cleared between rounds, so this covers all the combinations at once.
    EXPECT_TRUE(pcUi.messages.empty());
    EXPECT_FALSE(pcUi.open);  // closed with the transfer
}

TEST_F(TftpTest, A1024ByteFileGoesAsTwoFullBlocksAndAnEmptyOne) {
    WriteFile(machineDir / "remote.bin", Pattern(1024));
    std::vector<std::size_t> blocks;
    b2b.policy = [&](const BackToBack::WireFrame& f) {
        // In a frame the low byte of the opcode is at offset 27, the block number at 28 and 29,
        // and the data from 30. Frames of 542, 542 and 30 bytes therefore give 512, 512 and 0.
        if (!f.fromPc && f.bytes.size() >= 28 && f.bytes[27] == kTftpData) blocks.push_back(f.bytes.size() - 30);
        return Fate::Deliver;
    };
    FtpClientCall(*b2b.pc.stack, Get("remote.bin", "local.bin"));
    b2b.Pump();
    // Only a block shorter than 512 bytes ends a file. As 1024 is a multiple of 512, the empty
    // third block is what tells the receiver that nothing more follows.
    EXPECT_EQ(blocks, (std::vector<std::size_t>{512, 512, 0}));
    // The end comes about 7 s after the last block, not before.
    b2b.Step(64);
    // The bounds fit a step of about a tenth of a second: 64 steps are some 6.4 s, still inside
    // the wait, and the 12 that follow carry it past 7 s.
    EXPECT_EQ(Result(b2b.pc), -1);
    ASSERT_TRUE(BothEnded(12));
    EXPECT_EQ(Result(b2b.pc), 0);
    EXPECT_TRUE(pcUi.HasLine(">> Client Transfer Complete"));
    EXPECT_TRUE(pcUi.HasLine(">> Closing TFTP Client"));
    EXPECT_TRUE(machineUi.HasLine(">> Server Transfer Complete"));
}

TEST_F(TftpTest, ALostBlockEndsTheTransferAsNotCompleted) {
    for (std::uint32_t direction : {0u, 1u}) {
        SCOPED_TRACE(direction ? "put" : "get");
        b2b.pc.windows.sent.clear();
        b2b.machine.windows.sent.clear();
        pcUi.model = FtpStatusModel();
        // 5000 bytes make nine full blocks and one of 392, so the third block lies well inside the
        // transfer and more would have to follow it.
        const Bytes content = Pattern(5000);
        WriteFile(machineDir / "remote.bin", content);
        WriteFile(pcDir / "local.bin", content);
        int data = 0;
        b2b.policy = [&](const BackToBack::WireFrame& f) {
            const bool isData = f.bytes.size() >= 28 && f.bytes[27] == kTftpData;
            // The counter moves only for data frames, since && skips it for others, and it counts
            // frames, not block numbers. If block 3 were sent again it would be the fourth frame
            // and get through; that the transfer still fails shows that no such repeat rescues it.
            return isData && ++data == 3 ? Fate::Drop : Fate::Deliver;
        };
        FtpClientCall(*b2b.pc.stack, direction == 0 ? Get("remote.bin", "copy.bin") : Put("local.bin", "copy.bin"));
        b2b.Pump();
        b2b.Step(100);  // three 2 s periods and 5 s: about 11 s
        // Neither side may give up early: after about 10 s there is still no result, and the 20
        // further steps reach past the 11 s.
        EXPECT_EQ(Result(b2b.pc), -1);
        ASSERT_TRUE(BothEnded(20));
        EXPECT_EQ(Result(b2b.pc), 1);
        EXPECT_EQ(Result(b2b.machine), 1);
        EXPECT_TRUE(pcUi.HasLine(">> Aborting Transfer"));
        EXPECT_FALSE(pcUi.HasLine(">> Client Transfer Complete"));
    }
}

TEST_F(TftpTest, PutIsCompleteOnlyOnceItsLastBlockIsAcknowledged) {
    WriteFile(pcDir / "local.bin", Pattern(1000));
    // The machine writes the file, but its acknowledgement of the last block is lost.
    b2b.policy = [](const BackToBack::WireFrame& f) {
        // The 1000 bytes go as blocks of 512 and 488, so block 2 is the last. An acknowledgement
        // is a frame of exactly 30 bytes: 26 of headers, two of opcode and two of block number.
        const bool lastAck = !f.fromPc && f.bytes.size() == 30 && f.bytes[27] == kTftpAck && GetU16(&f.bytes[28]) == 2;
        return lastAck ? Fate::Drop : Fate::Deliver;
    };
    FtpClientCall(*b2b.pc.stack, Put("local.bin", "remote.bin"));
    ASSERT_TRUE(BothEnded());
    // The two ends judge for themselves and may disagree. The receiver has the whole file and
    // reports 0; the sender cannot know that without the acknowledgement and reports 1.
    EXPECT_EQ(Result(b2b.machine), 0);
    EXPECT_EQ(Result(b2b.pc), 1);
    EXPECT_FALSE(pcUi.HasLine(">> Client Transfer Complete"));
}

TEST_F(TftpTest, PathEscapingNamesAreRefused) {
    WriteFile(pcDir / "secret", {1, 2, 3});
    // The parent of the machine's folder is where "../secret" would land if the name were
    // followed, so it is looked at again after the loop.
    const std::string outside = fs::path(machineDir.path()).parent_path().string();
    // The names climb out directly, start at the root, climb after first going down, and use
    // backslashes and a drive letter. The empty name has no path at all.
    const std::string names[] = {"../secret", "/etc/passwd", "a/../../secret", "..\\secret", "c:\\secret", ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        b2b.pc.windows.sent.clear();
        pcUi.model = FtpStatusModel();
        // A put asks the machine to write a file under that name.
        WriteFile(pcDir / "local.bin", {9});
        FtpClientCall(*b2b.pc.stack, Put("local.bin", name));
        b2b.Pump();
        EXPECT_EQ(b2b.machine.stack->serverTransfer(), nullptr);
        // The empty name is left out of this check: for it the test asks only that no server
        // transfer exists and that the client ends with 1.
        if (!name.empty()) {
            EXPECT_TRUE(pcUi.HasLine(">> Client Error Code=2, Error=Access violation"));
        }
        // Waits for the PC alone. The machine starts no transfer for a refused name and so never
        // reports, and BothEnded would run through all its steps.
        ASSERT_TRUE(b2b.RunUntil([&] { return Result(b2b.pc) >= 0; }, 200));
        EXPECT_EQ(Result(b2b.pc), 1);
    }
    EXPECT_EQ(ReadFile(pcDir / "secret"), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(outside + "/secret"));
    EXPECT_TRUE(b2b.machine.windows.sent.empty());
}

TEST_F(TftpTest, MissingFileAndBusyServer) {
    // A read request for a file the machine cannot open.
    FtpClientCall(*b2b.pc.stack, Get("nothing.bin", "local.bin"));
    b2b.Pump();
    // The failed open shows its message at once, but the server's transfer object stays until its
    // time runs out. That is what keeps the server busy for the request below.
    ASSERT_EQ(machineUi.messages.size(), 1u);
    EXPECT_EQ(machineUi.messages[0], "TFtp Put: Unable to open file");
    // While that transfer exists, a second request finds the server busy.
    EndpointUser other(*b2b.pc.stack);
    // A read request written out by hand: opcode 0 1, the name "x" and its zero, the mode "octet"
    // and its zero. It comes from a second port on the PC, so it is no repeat of the client's own
    // request.
    other.Send(kAddressIot, kTftpPort, {0, 1, 'x', 0, 'o', 'c', 't', 'e', 't', 0});
    b2b.Pump();
    ASSERT_EQ(machineUi.messages.size(), 2u);
    EXPECT_EQ(machineUi.messages[1], "Invalid Request: TFTP Server Is Busy");
    ASSERT_TRUE(BothEnded());
    EXPECT_EQ(Result(b2b.machine), 1);
    EXPECT_EQ(Result(b2b.pc), 1);
}

TEST_F(TftpTest, SecondClientCallChangesNothing) {
    WriteFile(machineDir / "remote.bin", Pattern(100));
    int requests = 0;
    b2b.policy = [&](const BackToBack::WireFrame& f) {
        // Offset 18 holds the port a frame is addressed to. Only the opening request goes to the
        // server's well-known port; the acknowledgement that follows goes to the port of the
        // transfer and is not counted.
        if (f.fromPc && GetU16(&f.bytes[12 + 6]) == kTftpPort) ++requests;
        return Fate::Deliver;
    };
    // Both calls return 1, so the return value does not tell a started transfer from an ignored
    // call. The pointer, the request count and the dialog count do.
    EXPECT_EQ(FtpClientCall(*b2b.pc.stack, Get("remote.bin", "a.bin")), 1);
    FtpClient* first = b2b.pc.stack->clientTransfer();
    EXPECT_EQ(FtpClientCall(*b2b.pc.stack, Get("remote.bin", "b.bin")), 1);
    EXPECT_EQ(b2b.pc.stack->clientTransfer(), first);
    b2b.Pump();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(pcUi.opened, 1);
    EXPECT_FALSE(fs::exists(pcDir / "b.bin"));
}

TEST_F(TftpTest, MissingNamesEndAtOnce) {
    struct Case {
        TransferRecord record;
        const char* message;
    };
    const Case cases[] = {
        {Get("", "local.bin"), "Invalid Filename: Must Enter a Source Filename"},
        {Get("remote.bin", ""), "Invalid Filename: Must Enter a Destination Filename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        pcUi.messages.clear();
        b2b.pc.windows.sent.clear();
        FtpClientCall(*b2b.pc.stack, c.record);
        // Only the queued messages are delivered, with no frame exchanged and no time passed. The
        // transfer must report and be deleted on that alone.
        b2b.pc.DeliverCoreMessages();
        ASSERT_EQ(pcUi.messages.size(), 1u);
        EXPECT_EQ(pcUi.messages[0], c.message);
        EXPECT_EQ(Result(b2b.pc), 1);
        EXPECT_EQ(b2b.pc.stack->clientTransfer(), nullptr);
    }
}

TEST_F(TftpTest, ExistingDestinationIsOverwrittenOnlyWhenTheEngineerAgrees) {
    WriteFile(machineDir / "remote.bin", Pattern(700));
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        b2b.pc.windows.sent.clear();
        b2b.machine.windows.sent.clear();
        pcUi.model = FtpStatusModel();
        // Written anew in each round, so the destination exists both times and the second round
        // does not depend on what the first left.
        WriteFile(pcDir / "local.bin", {7, 7});
        FtpClientCall(*b2b.pc.stack, Get("remote.bin", "local.bin"));
        // The list of questions is not cleared between the rounds: one after the round answered
        // no, two in the round answered yes.
        ASSERT_EQ(pcUi.questions.size(), yes ? 2u : 1u);
        EXPECT_EQ(pcUi.questions.back(), "File Exists , Overwite ? ");
        // The transfer waits for the answer, however long it takes.
        b2b.Step(200);
        // 200 steps are about 20 s, well beyond the 11 s after which a transfer that lost a block
        // gives up, so those limits do not run while a question is open.
        EXPECT_EQ(Result(b2b.pc), -1);
        pcUi.pending(yes);
        ASSERT_TRUE(b2b.RunUntil([&] { return Result(b2b.pc) >= 0; }, 200));
        if (yes) {
            EXPECT_EQ(Result(b2b.pc), 0);
            EXPECT_EQ(ReadFile(pcDir / "local.bin"), Pattern(700));
        } else {
            EXPECT_EQ(Result(b2b.pc), 1);
            EXPECT_TRUE(pcUi.HasLine(">> Unable to create destination File"));
            EXPECT_EQ(ReadFile(pcDir / "local.bin"), (Bytes{7, 7}));
        }
        // After a no the condition holds at once and nothing is waited for. After a yes the
        // machine's side, which may end later than the PC's, is given time to finish.
        b2b.RunUntil([&] { return Result(b2b.machine) >= 0 || yes == false; }, 200);
    }
}

TEST_F(TftpTest, AnswerAfterTheTransferIsGoneDoesNothing) {
    WriteFile(pcDir / "local.bin", {1});
    FtpClientCall(*b2b.pc.stack, Get("remote.bin", "local.bin"));
    ASSERT_TRUE(pcUi.pending);
    // Deletes the transfer while its question is still open. The callback kept in pending outlives
    // it, and calling it below must neither touch the deleted transfer nor open the file.
    StopClientTransfer(*b2b.pc.stack);
    EXPECT_EQ(Result(b2b.pc), 1);
    pcUi.pending(true);
    EXPECT_EQ(ReadFile(pcDir / "local.bin"), (Bytes{1}));
}

// The names in a folder.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    // Lists one level, with hidden names too; only "." and ".." are left out. A temporary file
    // that a transfer forgot would therefore show up as an extra name.
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

unsigned NewFileMode() {
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the result is 0666 & ~022 = 0644. No other thread should create a file between the
    // two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    // The mask 07777 drops the file type and keeps the permission bits. A file that is not there
    // gives 0, which equals none of the modes expected here.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A transfer writes into a new file beside its destination and puts it in place only once it
// has succeeded: one that fails (the file missing at the far end, a block lost, Stop) leaves an
// existing destination as it was, makes no new one, and leaves nothing else in the folder, also
// while it runs. One that succeeds puts the whole file there, with the mode the file had, or a new file's.
TEST_F(TftpTest, ATransferThatFailsLeavesTheDestinationAsItWas) {
    enum class Failure { None, Missing, LostBlock, Stopped };
    struct Case {
        const char* what;
        std::uint32_t direction;  // the PC's: 0 get (the PC receives), 1 put (the machine does)
        bool exists;              // the destination is there before
        Failure failure;
    };
    const Case cases[] = {
        {"get of a missing file onto an existing one", 0, true, Failure::Missing},
        {"get of a missing file onto a new one", 0, false, Failure::Missing},
        {"get onto an existing file, a block lost", 0, true, Failure::LostBlock},
        {"get onto a new file, a block lost", 0, false, Failure::LostBlock},
        {"get onto an existing file, stopped", 0, true, Failure::Stopped},
        {"put onto an existing file, a block lost", 1, true, Failure::LostBlock},
        {"put onto a new file, a block lost", 1, false, Failure::LostBlock},
        {"get onto an existing file", 0, true, Failure::None},
        {"get onto a new file", 0, false, Failure::None},
        {"put onto an existing file", 1, true, Failure::None},
    };
    // The old file is longer than the new one, 8893 bytes against 5000, so new bytes written over
    // it without cutting it off would leave a tail and fail the comparison.
    const Bytes old = Pattern(8893, 3), content = Pattern(5000, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b2b.pc.windows.sent.clear();
        b2b.machine.windows.sent.clear();
        // An answer left from an earlier case would pass the check that a question was asked in
        // this one.
        pcUi.pending = machineUi.pending = nullptr;
        for (const TempDir* d : {&pcDir, &machineDir})
            for (const auto& e : fs::directory_iterator(d->path())) fs::remove_all(e.path());
        // The receiving side's folder and destination, the sending side's source.
        const TempDir& receiving = c.direction == 0 ? pcDir : machineDir;
        const std::string destination = receiving / "dest.bin";
        // The mode 0600 differs from that of a new file under the usual mask, 0644, so the check
        // at the end can tell a kept mode from a fresh one.
        if (c.exists) {
            WriteFile(destination, old);
            ::chmod(destination.c_str(), 0600);
        }
        if (c.failure != Failure::Missing) WriteFile((c.direction == 0 ? machineDir : pcDir) / "source.bin", content);
        // Taken when the old destination, if any, is in place and before the transfer starts, so
        // any difference later is the transfer's doing.
        const std::set<std::string> before = Entries(receiving.path());
        int data = 0;
        b2b.policy = [&](const BackToBack::WireFrame& f) {
            const bool isData = f.bytes.size() >= 28 && f.bytes[27] == kTftpData;
            if (!isData) return Fate::Deliver;
            ++data;
            // A lost block is one dropped frame, after which the transfer must fail by itself. For
            // Stopped the third frame and all later ones are dropped, which holds the transfer
            // half done until the test stops it.
            if (c.failure == Failure::LostBlock && data == 3) return Fate::Drop;
            if (c.failure == Failure::Stopped && data >= 3) return Fate::Drop;
            return Fate::Deliver;
        };
        FtpClientCall(*b2b.pc.stack, c.direction == 0 ? Get("source.bin", "dest.bin") : Put("source.bin", "dest.bin"));
        // The receiving side asks before it overwrites; the engineer agrees.
        ScriptedUi& asked = c.direction == 0 ? pcUi : machineUi;
        // A get asks about its own local file within the call. For a put the question comes up on
        // the machine, and only once the request has crossed the line.
        if (c.direction == 1) b2b.Pump();
        if (c.exists) {
            ASSERT_TRUE(asked.pending);
            EXPECT_EQ(asked.questions.back(), "File Exists , Overwite ? ");
            // Clears pending before the answer runs, so a new question asked from within the
            // answer would be kept and not wiped out afterwards.
            std::exchange(asked.pending, nullptr)(true);
        }
        b2b.Pump();
        if (c.failure != Failure::None) {
            // Mid-way: the destination is still as it was.
            EXPECT_EQ(ReadFile(destination), c.exists ? std::optional<Bytes>(old) : std::nullopt);
        }
        if (c.failure == Failure::Stopped) {
            EXPECT_GT(data, 2);
            StopClientTransfer(*b2b.pc.stack);
        }
        // Only the PC was stopped; the machine's side has to run out on its own timers, hence the
        // larger number of steps.
        ASSERT_TRUE(BothEnded(400));
        if (c.failure == Failure::None) {
            EXPECT_EQ(Result(b2b.pc), 0);
            EXPECT_EQ(ReadFile(destination), content);
            EXPECT_EQ(Mode(destination), c.exists ? 0600u : NewFileMode()) << "an existing file keeps its mode";
            // Inserting a name that is already in the set changes nothing, so the same lines serve
            // the overwritten and the new destination.
            std::set<std::string> after = before;
            after.insert("dest.bin");
            EXPECT_EQ(Entries(receiving.path()), after);
        } else {
            EXPECT_EQ(Result(b2b.pc), 1);
            EXPECT_EQ(ReadFile(destination), c.exists ? std::optional<Bytes>(old) : std::nullopt);
            if (c.exists) {
                EXPECT_EQ(Mode(destination), 0600u);
            }
            EXPECT_EQ(Entries(receiving.path()), before) << "something left beside the destination";
        }
    }
}

// The client against a peer scripted byte by byte.
TEST(TftpScriptedPeer, BlocksOpcodesAndPorts) {
    TempDir dir;
    DirectoryFiles files(dir.path());
    ScriptedUi ui;
    // Only the PC side gets a UI and files. No TFTP server is started on the machine, so the
    // scripted peer can take the TFTP port itself.
    BackToBack b2b(&ui, &files);
    EndpointUser peer(*b2b.machine.stack, kTftpPort);
    FtpClientCall(*b2b.pc.stack, Get("log.txt", "log.txt"));
    b2b.Pump();
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received[0].payload,
              (Bytes{0, 1, 'l', 'o', 'g', '.', 't', 'x', 't', 0, 'o', 'c', 't', 'e', 't', 0}));
    // The client's port is known only from its request; everything the peer sends afterwards must
    // be addressed to it.
    const std::uint16_t client = peer.received[0].port;
    // The peer answers from a transfer port of its own.
    EndpointUser transfer(*b2b.machine.stack);
    EndpointUser stranger(*b2b.machine.stack);
    // Builds a data packet with the block number high byte first. The number also selects the
    // pattern, so the file expected at the end is Pattern(512, 1) followed by Pattern(100, 2).
    auto data = [](std::uint16_t block, std::size_t size) {
        Bytes b{0, kTftpData, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
        const Bytes d = Pattern(size, block);
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    // Gives all acknowledgements received so far, in order, not just those of the latest step. A
    // step that must be ignored therefore repeats the list of the step before it.
    auto acks = [&] {
        std::vector<int> out;
        for (const auto& r : transfer.received)
            if (r.payload.size() == 4 && r.payload[1] == kTftpAck) out.push_back(GetU16(&r.payload[2]));
        return out;
    };
    struct Step {
        const char* name;
        EndpointUser* from;
        Bytes payload;
        std::vector<int> acksAfter;
    };
    // The steps form one conversation and depend on their order. A repeat of block 1 is
    // acknowledged again but not written again, as the file's content shows. The error packet does
    // not end the transfer, for block 2 after it is still accepted.
    std::vector<Step> steps = {
        {"wrong block", &transfer, data(2, 512), {}},
        {"block 1", &transfer, data(1, 512), {1}},
        {"repeat of block 1", &transfer, data(1, 512), {1, 1}},
        {"bad first opcode byte", &transfer, Bytes{1, kTftpData, 0, 2}, {1, 1}},
        {"unknown opcode", &transfer, Bytes{0, 9, 0, 2}, {1, 1}},
        {"another port", &stranger, data(2, 100), {1, 1}},
        {"error packet", &transfer, Bytes{0, kTftpError, 0, 1, 'n', 'o', 0}, {1, 1}},
        {"block 2, short", &transfer, data(2, 100), {1, 1, 2}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.from->Send(kAddressPc, client, s.payload);
        b2b.Pump();
        EXPECT_EQ(acks(), s.acksAfter);
    }
    EXPECT_TRUE(ui.HasLine("<TFTP Client> Invalid Rcvd Block(2)"));
    EXPECT_TRUE(ui.HasLine(">> Invalid TFTP Opcode"));
    EXPECT_TRUE(ui.HasLine(">> Client Error Code=1, Error=no"));
    ASSERT_TRUE(b2b.RunUntil([&] { return !b2b.pc.windows.sent.empty(); }, 200));
    // The transfer reports success to window 1 although an error packet came in between; the short
    // block 2 completed it.
    EXPECT_EQ(b2b.pc.windows.sent[0], (std::pair<std::uintptr_t, std::intptr_t>{1, 0}));
    Bytes expected = Pattern(512, 1);
    const Bytes tail = Pattern(100, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadFile(dir / "log.txt"), expected);
}

// Runs `body` on a thread with a small stack, so that a turn-around by recursion, whose depth
// grows with the number of blocks, would overflow it.
void OnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread function takes a plain void pointer, so const is cast away here and put back
    // inside run; body itself is not changed.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(TftpLocalHost, SeveralMegabytesThroughTheTurnAround) {
    TempDir dir;
    DirectoryFiles files(dir.path());
    ScriptedUi ui;
    // The size makes 12289 blocks. On a stack of 2 MiB that leaves about 170 bytes a block, so
    // nesting even one modest call per block would overflow it.
    const Bytes content = Pattern(6 * 1024 * 1024 + 7);
    WriteFile(dir / "big.bin", content);
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> sent;
    OnSmallStack([&] {
        StackUnderTest s(PcOptions(), false, &ui, &files);
        s.stack->StartTftpServer();
        FtpClientCall(*s.stack, Get("big.bin", "copy.bin", kAddressLocalHost));
        // A single stack is both client and server here, so two results are expected in the same
        // list, one for each side.
        for (int i = 0; i < 200 && s.windows.sent.size() < 2; ++i) s.Step();
        // Copied out because the stack object lives only inside this function, while the checks
        // run after the thread has ended.
        sent = s.windows.sent;
        s.stack.reset();
    });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second, 0);
    EXPECT_EQ(sent[1].second, 0);
    EXPECT_TRUE(ReadFile(dir / "copy.bin") == content);
}

// The server's check of a peer's name: its text, then the way to it beneath the directory.
TEST(TftpFilesTest, PeerNamesStayInTheDirectory) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    // A link that leads out of the directory. The names "out" and "out/x" look harmless as text,
    // so refusing them takes a look at the file system.
    fs::create_directory_symlink("/tmp", dir / "out");
    DirectoryFiles files(dir.path());
    struct Case {
        const char* name;
        const char* taken;  // the name beneath the directory; null when refused
    };
    // Backslashes become slashes, and empty and "." parts drop out, so "./sub//a.bin" becomes
    // "sub/a.bin". A ".." is refused even where the path would stay inside, as in "sub/../a". A
    // file that does not exist yet is accepted, as a write needs.
    const Case cases[] = {
        {"a.bin", "a.bin"},
        {"sub/a.bin", "sub/a.bin"},
        {"sub\\a.bin", "sub/a.bin"},
        {"./sub//a.bin", "sub/a.bin"},
        {"../a.bin", nullptr},
        {"sub/../../a", nullptr},
        {"sub/../a", nullptr},
        {"/etc/passwd", nullptr},
        {"\\x", nullptr},
        {"d:x", nullptr},
        {"", nullptr},
        {"out/x", nullptr},
        {"out", nullptr},
        {".", nullptr},
        {"sub/./", "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> name = files.PeerName(c.name);
        // A name must pass both steps to be taken. && keeps ProbePeer from being called with a
        // name that PeerName has already refused.
        EXPECT_EQ(name && files.ProbePeer(*name), c.taken != nullptr);
        if (c.taken && name) {
            EXPECT_EQ(*name, c.taken);
        }
    }
}

// A directory's files with a hook run once just before the next open of a peer's file: the
// moment between the server's check of a name and the transfer's open of it.
class HookedFiles : public DirectoryFiles {
public:
    using DirectoryFiles::DirectoryFiles;
    std::unique_ptr<TftpFile> OpenPeer(const std::string& name) override {
        RunHook();
        return DirectoryFiles::OpenPeer(name);
    }
    std::unique_ptr<TftpFile> CreatePeer(const std::string& name) override {
        RunHook();
        return DirectoryFiles::CreatePeer(name);
    }
    std::function<void()> beforeOpen;

private:
    void RunHook() {
        // The hook is emptied before it is called, so it runs for one open only. A test can also
        // see from the empty hook that an open was really reached.
        if (beforeOpen) std::exchange(beforeOpen, nullptr)();
    }
};

// The service PC serves the machine's requests from `base/tftp`. Beside it lie a file and a
// directory that no server-side transfer may read or write, and the place a dangling link
// points to. Each case runs with the kernel's one-call open and with the walk.
class TftpConfinementTest : public testing::TestWithParam<DirectoryFiles::Resolve> {
protected:
    // The test parameter sets how names are resolved on the service PC only; the machine's own
    // files use the default.
    TftpConfinementTest()
        : transfer(MakeDirectories(base)),
          pcFiles(transfer, GetParam()),
          machineFiles(machineDir.path()),
          b2b(&pcUi, &pcFiles, &machineUi, &machineFiles) {
        // The roles are turned round compared with the tests above: the machine is the client and
        // only the PC serves.
        b2b.pc.stack->StartTftpServer();
        // Lets every frame through and merely looks for the marker in what the PC sends, so
        // content from outside is noticed even if the machine never writes it to a file.
        b2b.policy = [this](const BackToBack::WireFrame& f) {
            const std::string marker = "OUTSIDE";
            if (!f.fromPc) return Fate::Deliver;
            if (std::search(f.bytes.begin(), f.bytes.end(), marker.begin(), marker.end()) != f.bytes.end())
                outsideSent = true;
            return Fate::Deliver;
        };
    }

    // Static because it runs while the members are still being initialised: it fills base, which
    // is already built, and returns the path that transfer is set to.
    static std::string MakeDirectories(const TempDir& base) {
        fs::create_directories(base / "tftp");
        fs::create_directories(base / "outdir");
        WriteFile(base / "outside.bin", Secret());
        WriteFile(base / "outdir/x.bin", Secret());
        return base / "tftp";
    }
    // Eight bytes repeated 100 times. Any 14 bytes in a row contain the marker whole, so a read
    // from anywhere in the file is recognised, also when its 800 bytes are split into blocks of
    // 512 and 288.
    static Bytes Secret() {
        Bytes b;
        for (int i = 0; i < 100; ++i) b.insert(b.end(), {'O', 'U', 'T', 'S', 'I', 'D', 'E', '!'});
        return b;
    }
    std::string In(const std::string& name) const { return transfer + "/" + name; }

    // The transfer directory emptied and filled again with the files and links of the table.
    void Refill() {
        // remove_all deletes a link itself and not what it leads to, so emptying the directory
        // leaves the files beside it alone.
        for (const auto& entry : fs::directory_iterator(transfer)) fs::remove_all(entry.path());
        fs::create_directories(In("sub"));
        WriteFile(In("plain.bin"), Pattern(700, 7));
        WriteFile(In("sub/in.bin"), Pattern(300, 8));
        fs::create_symlink("../outside.bin", In("out.bin"));
        fs::create_directory_symlink(base / "outdir", In("outdir"));
        fs::create_directory_symlink("..", In("up"));
        // The target does not exist. A write that followed this link would create it beside the
        // transfer directory, which the tests look for.
        fs::create_symlink("../dangle-target.bin", In("dangle.bin"));
        fs::create_symlink("plain.bin", In("inside.bin"));
        fs::create_directory_symlink("sub", In("insub"));
        // Opening a pipe normally waits for someone at its other end. Nobody is there, so a server
        // that opened it in that way would hang the test.
        ASSERT_EQ(::mkfifo(In("pipe").c_str(), 0600), 0);
    }

    // Everything beside the transfer directory: each entry with its content or link target.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> seen;
        for (auto it = fs::recursive_directory_iterator(base.path()); it != fs::end(it); ++it) {
            const fs::path rel = fs::relative(it->path(), base.path());
            // The transfer directory is skipped, as the transfers may change it. A real directory
            // is also not entered; links are not entered by this iterator in any case.
            if (*rel.begin() == "tftp") {
                if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
                continue;
            }
            // The link test must come first, because is_regular_file looks at the target, and a
            // link to a file would be recorded with that file's content.
            if (it->is_symlink())
                seen[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file()) {
                const Bytes b = *ReadFile(it->path());
                seen[rel.string()] = std::string(b.begin(), b.end());
            } else
                seen[rel.string()] = "dir";
        }
        return seen;
    }

    // Refused means that the name failed the server's check and no transfer began; Failed, that
    // the name passed and a transfer began but could not open the file.
    enum class End { Done, Refused, Failed };
    // The machine reads (direction 0) or writes (1) `name` on the service PC and the transfers
    // run out; questions on the service PC are answered yes.
    void Run(std::uint32_t direction, const std::string& name, End end) {
        b2b.pc.windows.sent.clear();
        b2b.machine.windows.sent.clear();
        pcUi.messages.clear();
        pcUi.model = FtpStatusModel();
        machineUi.model = FtpStatusModel();
        // An old copy would make the machine ask before overwriting, and only the PC's questions
        // are answered in the loop below.
        fs::remove(machineDir / "copy.bin");
        WriteFile(machineDir / "local.bin", Pattern(900, 9));
        FtpClientCall(*b2b.machine.stack, direction == 0 ? TransferRecord{0, name, "copy.bin", "octet", kAddressPc}
                                                         : TransferRecord{1, "local.bin", name, "octet", kAddressPc});
        ASSERT_TRUE(b2b.RunUntil(
            [&] {
                // Answered within the condition because the question comes up in the middle of the
                // run, when the request has reached the PC.
                if (pcUi.pending) std::exchange(pcUi.pending, nullptr)(true);
                // After a refusal the PC has no transfer and reports nothing, so only the
                // machine's result is waited for.
                return Result(b2b.machine) >= 0 && (end == End::Refused || Result(b2b.pc) >= 0);
            },
            300));
        if (end == End::Refused) {
            EXPECT_TRUE(machineUi.HasLine(">> Client Error Code=2, Error=Access violation"));
            EXPECT_TRUE(b2b.pc.windows.sent.empty());  // no server-side transfer was started
        } else {
            EXPECT_EQ(Result(b2b.pc), end == End::Done ? 0 : 1);
        }
        EXPECT_EQ(Result(b2b.machine), end == End::Done ? 0 : 1);
    }

    TempDir base, machineDir;
    const std::string transfer;
    ScriptedUi pcUi, machineUi;
    HookedFiles pcFiles;
    DirectoryFiles machineFiles;
    BackToBack b2b;
    bool outsideSent = false;
};

TEST_P(TftpConfinementTest, LinksInTheTransferDirectoryAreNeverFollowed) {
    Refill();
    const auto outside = Outside();
    struct Case {
        const char* name;
        End read, write;
    };
    // A link is refused wherever it leads, inside the directory too.
    const Case cases[] = {
        {"plain.bin", End::Done, End::Done},
        {"sub/in.bin", End::Done, End::Done},
        {"out.bin", End::Refused, End::Refused},
        {"outdir/x.bin", End::Refused, End::Refused},
        {"up/outside.bin", End::Refused, End::Refused},
        {"dangle.bin", End::Refused, End::Refused},
        {"inside.bin", End::Refused, End::Refused},
        {"insub/in.bin", End::Refused, End::Refused},
        {"pipe", End::Failed, End::Failed},
    };
    for (const Case& c : cases) {
        for (std::uint32_t direction : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << (direction ? "write " : "read ") << c.name);
            const End end = direction == 0 ? c.read : c.write;
            // The check for a regular file keeps ReadFile away from the pipe, where opening it
            // would block. The read of each name runs before the write, so it still finds the
            // content that Refill gave.
            const std::optional<Bytes> before = fs::is_regular_file(In(c.name)) ? ReadFile(In(c.name)) : std::nullopt;
            Run(direction, c.name, end);
            if (end == End::Done) {
                if (direction == 0) {
                    EXPECT_EQ(ReadFile(machineDir / "copy.bin"), before);
                } else {
                    EXPECT_EQ(ReadFile(In(c.name)), Pattern(900, 9));
                }
            } else if (end == End::Failed) {
                // Not a link: the name passes, but a pipe is no file to read or write.
                if (direction == 0) {
                    EXPECT_EQ(pcUi.messages, (std::vector<std::string>{"TFtp Put: Unable to open file"}));
                } else {
                    EXPECT_TRUE(pcUi.HasLine(">> Unable to create destination File"));
                }
            } else {
                // A refusal is told to the peer only; nothing appears on the service PC, neither a
                // message nor a line in the status list.
                EXPECT_TRUE(pcUi.messages.empty());
                EXPECT_TRUE(pcUi.model.lines().empty());
            }
            EXPECT_EQ(Outside(), outside);
            EXPECT_FALSE(outsideSent);
        }
    }
    EXPECT_FALSE(fs::exists(base / "dangle-target.bin"));
}

// A name that passes the server's check is swapped for a way out before the transfer opens it.
TEST_P(TftpConfinementTest, ANameSwappedAfterTheCheckLeadsNowhere) {
    struct Case {
        const char* what;
        const char* name;
        std::function<void()> before;  // what the check sees
        std::function<void()> swap;    // what the open finds
    };
    const Case cases[] = {
        {"file for a link to a file outside", "a.bin",
         [&] {
             WriteFile(In("a.bin"), {1, 2});
         },
         [&] {
             fs::remove(In("a.bin"));
             fs::create_symlink("../outside.bin", In("a.bin"));
         }},
        {"directory for a link to a directory outside", "d/x.bin",
         [&] {
             fs::create_directories(In("d"));
             WriteFile(In("d/x.bin"), {3, 4});
         },
         [&] {
             fs::rename(In("d"), In("d.old"));
             fs::create_directory_symlink(base / "outdir", In("d"));
         }},
        {"nothing for a dangling link", "new.bin", [] {},
         [&] { fs::create_symlink("../dangle-target.bin", In("new.bin")); }},
    };
    for (const Case& c : cases) {
        for (std::uint32_t direction : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << (direction ? "write " : "read ") << c.what);
            // Done for each direction, since the swap of the previous run leaves a link or a
            // renamed directory behind.
            Refill();
            c.before();
            // The picture is taken after the case is set up and before the hook can run, so all
            // that happens from the swap on is compared with it.
            const auto outside = Outside();
            pcFiles.beforeOpen = c.swap;
            // Failed, not Refused, is expected: the name was good when the server checked it, and
            // the open itself has to turn down what it finds later.
            Run(direction, c.name, End::Failed);
            // If the hook were still set, no open would have been reached and the other checks
            // would pass without testing anything.
            EXPECT_FALSE(pcFiles.beforeOpen);  // the swap came between the check and the open
            EXPECT_EQ(pcUi.messages,
                      (std::vector<std::string>{direction == 0 ? "TFtp Put: Unable to open file"
                                                               : "FTP file create: Unable to create file"}));
            EXPECT_EQ(Outside(), outside);
            EXPECT_FALSE(outsideSent);
            EXPECT_FALSE(fs::exists(base / "dangle-target.bin"));
        }
    }
}

// Gives the two runs readable suffixes in the test names; the framework accepts only letters,
// digits and underscores there, and the names must differ.
std::string ResolveName(const testing::TestParamInfo<DirectoryFiles::Resolve>& info) {
    return info.param == DirectoryFiles::Resolve::Kernel ? "Openat2" : "Walk";
}
INSTANTIATE_TEST_SUITE_P(Resolve, TftpConfinementTest,
                         testing::Values(DirectoryFiles::Resolve::Kernel, DirectoryFiles::Resolve::Walk), ResolveName);

TEST(FtpStatusModelTest, ListEmptiesBeyondAThousandLines) {
    FtpStatusModel model;
    for (int i = 0; i < 1000; ++i) model.AddLine(std::to_string(i));
    EXPECT_EQ(model.lines().size(), 1000u);
    // The position to scroll to is an index, so with 1000 lines the last one is 999.
    EXPECT_EQ(model.scrollTo(), 999u);
    // The line that finds the list full empties it and then goes in alone. The old lines are not
    // shifted out one by one.
    model.AddLine("next");
    ASSERT_EQ(model.lines().size(), 1u);
    EXPECT_EQ(model.lines()[0], "next");
    // The first and the fifth value are checked in the texts: 3 appears under the block number and
    // 768 under the rate.
    model.SetCounters({3, 516, 1536, 2, 768});
    const auto texts = model.CounterTexts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], (std::pair<std::string, std::string>{"Block#:", "3"}));
    EXPECT_EQ(texts[4], (std::pair<std::string, std::string>{"Rate(B/sec):", "768"}));
}

}  // namespace
}  // namespace tkv::proto::test

/*
 * Moves files to and from other stations by TFTP, both as the side that asks and as the side that
 * serves. FtpParent listens on kTftpPort, checks each request and starts an FtpClient with role 1;
 * FtpClientCall starts one with role 0. An FtpClient is a state machine: its constructor begins
 * the transfer, then packets and a 500 ms timer carry it through Transferring, Closing and Done
 * until it posts a message to the core window. Files are reached through TftpFiles, with peers'
 * names kept beneath one directory, and a received file replaces its destination only at Commit.
 */
#include "protocols/Tftp.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "OrvelXdr.hpp"
#include "platform/paths.h"
#include "platform/profile.h"
#include "protocols/ProtocolStack.h"
#include "protocols/StackPorts.h"
#include "protocols/Transport.h"
#include "runtime/Runtime.h"
#include "trace/Trace.h"

namespace tkv::proto {

namespace fs = std::filesystem;

TransferRecord TransferRecord::From(const orvelxdr::FtpCommand& command) {
    TransferRecord record;
    // Begin receives a file when direction is 0 and sends one for any other value.
    record.direction = command.boolValue;
    // Null texts become empty strings, so later code can compare and copy them freely; Begin turns
    // down a get with an empty source or destination.
    record.source = command.text ? command.text : "";
    record.destination = command.text2 ? command.text2 : "";
    record.mode = command.text3 ? command.text3 : "";
    record.host = static_cast<std::uint16_t>(command.boolValue2);
    return record;
}

// --- files ---

namespace {

class DiskFile : public TftpFile {
public:
    // Takes over the open file, which must not be null: the destructor closes it without a check.
    explicit DiskFile(std::FILE* file) : file_(file) {}
    ~DiskFile() override { std::fclose(file_); }
    long Read(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = std::fread(data, 1, size, file_);
        // A short count alone is just the end of the file, which SendDataBlock relies on to find
        // the last block; only a real read error gives -1.
        if (n < size && std::ferror(file_)) return -1;
        return static_cast<long>(n);
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        // Flushing each block brings a full disk to light now, before the block is acknowledged.
        return size == 0 || (std::fwrite(data, 1, size, file_) == size && std::fflush(file_) == 0);
    }

private:
    std::FILE* file_;
};

// A file received into a new file in its destination's folder (a unique hidden name there, the
// mode a new file gets), renamed over the destination by Commit, removed when closed without.
class StagedFile : public TftpFile {
public:
    // Owns both the folder descriptor and the open file. The folder is kept as a descriptor so
    // that the rename and the removal act in the same folder even if its path changes meanwhile.
    StagedFile(int folder, std::string temp, std::string name, std::FILE* file)
        : folder_(folder), temp_(std::move(temp)), name_(std::move(name)), file_(file) {}
    ~StagedFile() override {
        if (file_) std::fclose(file_);
        // The temporary name is removed unless Commit succeeded, so an aborted transfer leaves the
        // old destination untouched.
        if (!committed_) ::unlinkat(folder_, temp_.c_str(), 0);
        ::close(folder_);
    }
    long Read(std::uint8_t*, std::size_t) override { return -1; }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        return file_ && (size == 0 || (std::fwrite(data, 1, size, file_) == size && std::fflush(file_) == 0));
    }
    bool Commit() override {
        // A second Commit repeats the outcome of the first; the file was already closed by then.
        if (!file_) return committed_;
        // On the disk before the rename, so that a crash leaves the old file or the whole new one.
        bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
        // The close stands before "&& ok" so that it runs even after a failed flush or sync, and
        // its own error still counts.
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        // Both names lie in one folder, so the rename swaps the file in as a single step; on
        // failure the destructor removes the temporary file.
        committed_ = ok && ::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) == 0;
        return committed_;
    }

private:
    int folder_;
    std::string temp_;
    std::string name_;
    std::FILE* file_;
    bool committed_ = false;
};

// A file to receive `name` into, made in the folder of descriptor `folder` (taken over). None
// when a non-plain file (a link, a pipe, a folder) stands under the name, or when nothing can be
// made there.
std::unique_ptr<TftpFile> Stage(int folder, const std::string& name) {
    if (folder < 0) return nullptr;
    // This buffer describes the folder first and then the existing file. If nothing has the name
    // it may still hold the folder's mode, so keptMode is used only when exists is true.
    struct stat st {};
    const bool folderOk = ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode);
    bool exists = false;
    // A failed lookup is acceptable only with ENOENT, meaning the name is free. A successful one
    // must show a plain file, and the assignment inside the condition records that it exists.
    const bool nameOk =
        !name.empty() && name != "." && name != ".." &&
        (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno == ENOENT
                                                                        : (exists = S_ISREG(st.st_mode)));
    if (!folderOk || !nameOk) {
        ::close(folder);
        return nullptr;
    }
    // A file replaced keeps its permissions, as one overwritten in place would.
    const mode_t keptMode = st.st_mode & 07777;
    // The process number keeps two processes apart and this counter keeps transfers within one
    // process apart, from whichever thread they come.
    static std::atomic<unsigned> serial{0};
    // Short enough for any name: a file name holds at most 255 bytes.
    const std::string stem = "." + name.substr(0, 200) + ".part-";
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The stem is at most 1 + 200 + 6 = 207 bytes and the suffix at most 31, so the name stays
        // within 238.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%d-%u", static_cast<int>(::getpid()), serial++);
        const std::string temp = stem + suffix;
        // O_EXCL makes the open fail if anything already has this name, a link included, so an
        // existing file is never written to. EEXIST leads to the next serial number, up to 64
        // tries; any other error gives up.
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // A failed fchmod gives a null file just as a failed fdopen does, so both take the same
        // path that closes and removes the new file.
        std::FILE* f = exists && ::fchmod(fd, keptMode) != 0 ? nullptr : ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            ::unlinkat(folder, temp.c_str(), 0);
            break;
        }
        // The folder descriptor passes to the StagedFile here; every failing path above or below
        // closes it instead.
        return std::make_unique<StagedFile>(folder, temp, name, f);
    }
    ::close(folder);
    return nullptr;
}

// Takes an open descriptor of a plain file into a DiskFile; anything else is closed.
std::unique_ptr<TftpFile> AdoptPlainFile(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    struct stat st {};
    std::FILE* f = nullptr;
    // The check is made on the open descriptor, not on a name, so it describes the very file that
    // will be read. After fdopen the descriptor belongs to the FILE and is closed with it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = ::fdopen(fd, mode);
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DiskFile>(f);
}

// A kernel without openat2 says so once; the walk then serves every later open.
std::atomic<bool> kernelLacksOpenat2{false};

// Opens `name` relative to `directory` in one call that no link and no ".." passes. Returns -2
// (errno kept) when the kernel cannot do it, so the caller walks instead.
int Openat2Beneath(int directory, const char* name, int flags, unsigned mode) {
    if (kernelLacksOpenat2) return -2;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // The kernel rejects a nonzero mode when no file is to be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // A path that would leave the directory fails with EXDEV and one that passes through a link
    // with ELOOP; ProbePeer tells refusals from missing files by these two values.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const long fd = ::syscall(SYS_openat2, directory, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
        if (errno != EAGAIN && errno != EINTR) break;
    }
    // Only ENOSYS is remembered for good. After EPERM or E2BIG this one open falls back to the
    // walk, and the next open tries the kernel again.
    if (errno == ENOSYS) kernelLacksOpenat2 = true;
    // A filter that forbids the call (EPERM) or a kernel that does not know the structure.
    return errno == ENOSYS || errno == EPERM || errno == E2BIG ? -2 : -1;
}

// errno ELOOP when `part` of `at` is a link (the reason an open of it failed), else unchanged.
void BlameLink(int at, const char* part) {
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, which ProbePeer would
    // take for a missing file. ELOOP makes it a refusal, the same answer Openat2Beneath gives.
    const int saved = errno;
    struct stat st {};
    errno = ::fstatat(at, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : saved;
}

// The same open, part by part: each directory is opened relative to the one before it and
// refused if it is a link, so a part swapped meanwhile cannot redirect what follows.
int WalkBeneath(int directory, const std::string& name, int flags, unsigned mode) {
    // For "a/b/c.txt" the loop opens a, then b relative to a, closing a, and the final open takes
    // c.txt relative to b. The name must already have passed PeerName, which leaves no empty or
    // ".." parts.
    int at = directory;
    std::size_t start = 0;
    for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = name.substr(start, slash - start);
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) BlameLink(at, part.c_str());
        // The close may change errno, so the value from the open is carried across it. The
        // directory passed in belongs to the caller and is not closed.
        const int saved = errno;
        if (at != directory) ::close(at);
        errno = saved;
        if (next < 0) return -1;
        at = next;
    }
    const char* last = name.c_str() + start;
    const int fd = ::openat(at, last, flags | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) BlameLink(at, last);
    const int saved = errno;
    if (at != directory) ::close(at);
    errno = saved;
    return fd;
}

}  // namespace

DirectoryFiles::DirectoryFiles(std::string directory, Resolve resolve)
    : directory_(std::move(directory)), resolve_(resolve) {
    // Opening now pins the directory, so renaming it later does not change where peers' files go.
    // If it fails, Directory tries again at the next use.
    Directory();
}

DirectoryFiles::~DirectoryFiles() {
    if (directoryFd_ >= 0) ::close(directoryFd_);
}

int DirectoryFiles::Directory() {
    // The directory itself is the engineer's setting: a link there is followed, once.
    if (directoryFd_ < 0) directoryFd_ = ::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return directoryFd_;
}

int DirectoryFiles::OpenBeneath(const std::string& name, int flags, unsigned mode) {
    const int directory = Directory();
    if (directory < 0) return -1;
    // Every open beneath the directory refuses a link as its last part too.
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (resolve_ == Resolve::Kernel) {
        // Just -2 leads to the walk; -1 is the kernel's final answer, with errno telling why.
        const int fd = Openat2Beneath(directory, name.c_str(), flags, mode);
        if (fd != -2) return fd;
    }
    return WalkBeneath(directory, name, flags, mode);
}

// Turns a name sent by a peer into a clean relative path, or nothing if it is not acceptable.
// "sub\.\a.txt" becomes "sub/a.txt", while "/a", "C:a" and "x/../a" are refused; ".." is turned
// down even where it would stay inside.
std::optional<std::string> DirectoryFiles::PeerName(const std::string& name) {
    if (name.empty() || name.size() > 255) return std::nullopt;
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.front() == '/' || (n.size() >= 2 && n[1] == ':')) return std::nullopt;
    std::string clean;
    // The condition includes n.size() so that the text after the last slash, possibly empty, is
    // still visited; start then passes the size and the loop ends.
    for (std::size_t start = 0; start <= n.size();) {
        std::size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        const std::string part = n.substr(start, end - start);
        start = end + 1;
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        if (!clean.empty()) clean += '/';
        clean += part;
    }
    // Names such as "." or "./" consist only of dropped parts and name no file.
    if (clean.empty()) return std::nullopt;
    return clean;
}

// Nothing returned means the name must be refused, because a link or a way out of the directory is
// involved. The three Existing values all mean the name itself is acceptable, even if no file can
// be written there.
std::optional<TftpFiles::Existing> DirectoryFiles::ProbePeer(const std::string& name) {
    // A handle on the entry itself, whatever it is: a link as the last part is seen, not followed.
    const int fd = OpenBeneath(name, O_PATH);
    if (fd < 0) {
        if (errno == ELOOP || errno == EXDEV) return std::nullopt;
        return errno == ENOENT || errno == ENOTDIR ? Existing::None : Existing::NotWritable;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    // O_PATH with O_NOFOLLOW opens a final link itself instead of failing, so links in last place
    // have to be caught here.
    if (ok && S_ISLNK(st.st_mode)) return std::nullopt;
    if (!ok || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return Existing::NotWritable;
    return Existing::Writable;
}

std::unique_ptr<TftpFile> DirectoryFiles::CreatePeer(const std::string& name) {
    // The folder is reached beneath the directory, no link followed; the file is received beside
    // the name there, and the name itself must not be a link.
    const std::size_t slash = name.rfind('/');
    int folder = -1;
    if (slash == std::string::npos) {
        // Stage takes over and closes the descriptor it is given, so it gets a duplicate;
        // directoryFd_ must stay open for later files.
        if (Directory() >= 0) folder = ::fcntl(directoryFd_, F_DUPFD_CLOEXEC, 0);
    } else {
        folder = OpenBeneath(name.substr(0, slash), O_PATH | O_DIRECTORY);
    }
    // A folder that could not be opened arrives as -1, for which Stage returns null.
    return Stage(folder, slash == std::string::npos ? name : name.substr(slash + 1));
}

std::unique_ptr<TftpFile> DirectoryFiles::OpenPeer(const std::string& name) {
    // Without O_NONBLOCK, opening a pipe that has no writer would hang here before AdoptPlainFile
    // could reject it.
    return AdoptPlainFile(OpenBeneath(name, O_RDONLY | O_NONBLOCK), "rb");
}

std::string DirectoryFiles::LocalPath(const std::string& name) {
    const fs::path path(name);
    // An absolute name is used as it stands, while "a.bin" is placed in the transfer directory.
    return path.is_absolute() ? name : (fs::path(directory_) / path).string();
}

TftpFiles::Existing DirectoryFiles::Probe(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Existing::None;
    // Only a plain file that its owner may write counts as overwritable.
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return Existing::NotWritable;
    return Existing::Writable;
}

std::unique_ptr<TftpFile> DirectoryFiles::Create(const std::string& path) {
    // A link the engineer named is followed: the file it leads to is the one replaced.
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) {
        // A link that leads nowhere has no canonical path; the target then remains the link, and
        // Stage refuses it as a non-plain file.
        const fs::path real = fs::canonical(target, ec);
        if (!ec) target = real;
    }
    const fs::path parent = target.parent_path();
    const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return Stage(folder, target.filename().string());
}

std::unique_ptr<TftpFile> DirectoryFiles::Open(const std::string& path) {
    struct stat st {};
    // The type is checked before the open, because fopen on a pipe would wait for a writer.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    return f ? std::make_unique<DiskFile>(f) : nullptr;
}

std::string TransferDirectory() {
    const std::string fallback = (fs::path(platform::SuiteDirectory()) / "tftp").string();
    char buffer[1024] = {};
    GetPrivateProfileString("TKVCORE", "TftpDirectory", fallback.c_str(), buffer, sizeof buffer, "tkvsetup32.ini");
    std::string directory = platform::TranslatePath(buffer);
    // A setting that is present but empty, or translates to nothing, also falls back to the
    // suite's own folder.
    if (directory.empty()) directory = fallback;
    std::error_code ec;
    // Failure to create the folder is not reported here; it shows when DirectoryFiles cannot open
    // it.
    fs::create_directories(directory, ec);
    return directory;
}

// --- status model ---

void FtpStatusModel::AddLine(const std::string& text) {
    // At kMaxLines the whole list is dropped at once, so the new line becomes the first.
    if (lines_.size() >= kMaxLines) lines_.clear();
    lines_.push_back(text);
}

void FtpStatusModel::SetCounters(const FtpCounters& counters) { counters_ = counters; }

std::vector<std::pair<std::string, std::string>> FtpStatusModel::CounterTexts() const {
    return {{"Block#:", std::to_string(counters_.block)},
            {"Length(Bytes):", std::to_string(counters_.length)},
            {"Total(Bytes):", std::to_string(counters_.total)},
            {"Time(secs):", std::to_string(counters_.seconds)},
            {"Rate(B/sec):", std::to_string(counters_.rate)}};
}

// --- transfer ---

namespace {

// The format must take a string and then at most an int. Text beyond 255 characters is cut.
std::string Format(const char* format, const char* a, int b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

// Role 0 is a transfer asked for here, role 1 one that serves a peer. A peerPort of 0 means the
// port is learned from the peer's first packet.
FtpClient::FtpClient(ProtocolStack& stack, TransferRecord record, int role, std::uint16_t peerPort)
    : ReactiveTask(stack.runtime(), "ftp_client", 30),
      stack_(stack),
      record_(std::move(record)),
      role_(role),
      peer_(record_.host),
      peerPort_(peerPort),
      self_(std::make_shared<FtpClient*>(this)),
      status_(std::make_unique<tkv::Channel>(stack.runtime(), "", 10)),
      receive_(std::make_unique<tkv::Channel>(stack.runtime(), "", 10)),
      timer_(std::make_unique<tkv::Timer>("timeoutTimer", stack.clock())) {
    if (Transport* transport = stack.FindTransport("Ltp")) {
        endpoint_ = transport->CreateEndpoint(receive_.get(), status_.get(), 2, 5000, 30);
        if (endpoint_) localPort_ = transport->Bind(endpoint_, 0);
    }
    Attach(status_->MessageAvailable(), 0);
    Attach(receive_->MessageAvailable(), 1);
    Attach(timer_->Expired(), 2);
    Start();
    // Begin may already end the transfer through EndAtOnce, which sets endPosted_; the timer then
    // stays off, so that no second end message follows.
    Begin();
    if (!endPosted_) timer_->Start(500);
}

FtpClient::~FtpClient() {
    *self_ = nullptr;
    // The endpoint is closed before the channels it delivers to, and the task is stopped before
    // the timer and channels that React uses are freed.
    if (endpoint_) {
        if (Transport* transport = stack_.FindTransport("Ltp")) {
            transport->Unbind(endpoint_);
            transport->Close(endpoint_);
        }
        endpoint_ = nullptr;
    }
    Stop();
    timer_.reset();
    receive_.reset();
    status_.reset();
    if (TftpUi* ui = stack_.tftpUi(); ui && ui->StatusDialogOpen()) ui->CloseStatusDialog();
    // An uncommitted received file is deleted from the disk here, before the client window hears
    // the result.
    file_.reset();
    stack_.windows().SendClientStatus(1, result_);
}

void FtpClient::Line(const std::string& text) {
    if (TftpUi* ui = stack_.tftpUi()) ui->StatusLine(text);
}

void FtpClient::UpdateCounters() {
    TftpUi* ui = stack_.tftpUi();
    if (!ui) return;
    FtpCounters c;
    c.block = block_;
    c.length = lastLength_;
    // At block 0 the product is 0 instead of a wrapped huge number; widening first keeps the
    // multiplication in 64 bits.
    c.total = (block_ > 0 ? std::uint64_t{block_} - 1 : 0) * kTftpBlockSize + lastLength_;
    c.seconds = (stack_.TickCount() - startMs_) / 1000;
    // Under one second the divisor is 1: after 900 ms seconds is 0 and the rate equals the total.
    c.rate = c.total / (c.seconds ? c.seconds : 1);
    ui->Counters(c);
}

void FtpClient::Begin() {
    TftpUi* ui = stack_.tftpUi();
    // Only a get is checked here; a put with an empty source fails in BeginPut when no file can be
    // opened.
    if (record_.direction == 0 && (record_.source.empty() || record_.destination.empty())) {
        if (ui)
            ui->ShowMessage(
                record_.source.empty() ? "Must Enter a Source Filename" : "Must Enter a Destination Filename",
                "Invalid Filename", false);
        EndAtOnce();
        return;
    }
    if (ui && !ui->StatusDialogOpen()) ui->OpenStatusDialog();
    state_ = Transferring;
    elapsed_ = 0;
    // A limit of 2000 ms is four timer ticks without progress.
    limit_ = 2000;
    startMs_ = stack_.TickCount();
    if (record_.direction == 0)
        BeginGet();
    else
        BeginPut();
}

// Ends a transfer that never started: the end message goes out now instead of after the timer's
// closing stages, and carries role_ to tell which transfer it was.
void FtpClient::EndAtOnce() {
    state_ = Done;
    endPosted_ = true;
    stack_.windows().PostCoreMessage(TKV_COMM_MESSAGE, 2, role_);
}

// A server-side transfer has a name the server checked, always opened beneath the transfer
// directory; a client transfer has the engineer's local names.
TftpFiles::Existing FtpClient::ProbeDestination() {
    TftpFiles* files = stack_.tftpFiles();
    if (!files) return TftpFiles::Existing::NotWritable;
    // A name refused by ProbePeer is treated like a file that may not be written, which makes
    // ContinueGet give up.
    if (role_ == 1) return files->ProbePeer(record_.destination).value_or(TftpFiles::Existing::NotWritable);
    return files->Probe(files->LocalPath(record_.destination));
}

std::unique_ptr<TftpFile> FtpClient::CreateDestination() {
    TftpFiles* files = stack_.tftpFiles();
    if (!files) return nullptr;
    return role_ == 1 ? files->CreatePeer(record_.destination) : files->Create(files->LocalPath(record_.destination));
}

std::unique_ptr<TftpFile> FtpClient::OpenSource() {
    TftpFiles* files = stack_.tftpFiles();
    if (!files) return nullptr;
    return role_ == 1 ? files->OpenPeer(record_.source) : files->Open(files->LocalPath(record_.source));
}

void FtpClient::BeginGet() {
    direction_ = 0;
    // With no user interface there is nobody to ask, and an existing writable file is replaced.
    if (ProbeDestination() == TftpFiles::Existing::Writable && stack_.tftpUi()) {
        awaitingAnswer_ = true;
        // The answer may come after this transfer is gone. The destructor sets *self_ to null and
        // releases it, so the callback finds either no pointer or a null one and does nothing.
        std::weak_ptr<FtpClient*> weak = self_;
        ProtocolStack& stack = stack_;
        stack_.tftpUi()->AskYesNo("File Exists , Overwite ? ", [weak, &stack](bool yes) {
            ProtocolStack::Entry entry(stack);
            if (auto self = weak.lock(); self && *self) (*self)->ContinueGet(yes);
        });
        return;
    }
    ContinueGet(true);
}

void FtpClient::ContinueGet(bool overwrite) {
    awaitingAnswer_ = false;
    TftpUi* ui = stack_.tftpUi();
    bool created = false;
    // The destination is probed again, since it may have changed while the question was open.
    if (overwrite && ProbeDestination() != TftpFiles::Existing::NotWritable) {
        if (record_.mode == "netascii" || record_.mode == "octet") file_ = CreateDestination();
        created = file_ != nullptr;
        if (!created && ui) ui->ShowMessage("Unable to create file", "FTP file create", true);
    }
    if (!created) {
        Line(">> Unable to create destination File");
        // Closing leaves the rest to OnTimer, which reports the end and posts it after its usual
        // delays.
        state_ = Closing;
        return;
    }
    // The first data block is number 1. A server accepts a write request with acknowledgement 0,
    // while a client's read request is answered by block 1 directly.
    block_ = 1;
    if (role_ == 1) {
        Line(">> Server TFTP Put Request");
        SendAck(0);
    } else {
        Line(">> Sending TFTP Get Request");
        SendRequest(kTftpReadRequest, record_.source);
    }
}

void FtpClient::BeginPut() {
    direction_ = 1;
    if (record_.mode == "netascii" || record_.mode == "octet") file_ = OpenSource();
    if (!file_) {
        if (TftpUi* ui = stack_.tftpUi()) ui->ShowMessage("Unable to open file", "TFtp Put", true);
        Line(">> Unable to open source File");
        state_ = Closing;
        return;
    }
    if (role_ == 1) {
        Line(">> Server TFTP Get Request");
        // A read request needs no acknowledgement of its own; block 1 is the answer to it.
        block_ = 1;
        SendDataBlock();
    } else {
        Line(">> Sending TFTP Put Request");
        block_ = 0;  // the write request stands for block 0: its acknowledgement starts the data
        SendRequest(kTftpWriteRequest, record_.destination);
    }
}

int FtpClient::React(int eventIndex, int) {
    switch (eventIndex) {
        // Status messages do not influence the transfer, but each must be taken and freed.
        case 0: delete status_->Get(); break;
        case 1:
            if (tkv::Message* m = receive_->Get()) OnPacket(static_cast<Packet*>(m));
            break;
        case 2: OnTimer(); break;
    }
    return 0;
}

void FtpClient::OnPacket(Packet* packet) {
    std::unique_ptr<Packet> owned(packet);
    if (packet->sourceAddress != peer_) {
        stack_.tracer().TraceFormat(kTraceTftp, "<TFTP %s> Packet from another host ignored", RoleText());
        return;
    }
    // A TFTP server answers from a port of its own choosing, not from kTftpPort. The first packet
    // from the peer fixes that port, and later packets must come from it.
    if (peerPort_ == 0) {
        peerPort_ = packet->sourcePort;
    } else if (packet->sourcePort != peerPort_) {
        stack_.tracer().TraceFormat(kTraceTftp, "<TFTP %s> Packet from another port ignored", RoleText());
        return;
    }
    const Bytes payload = packet->PayloadCopy();
    // The opcode is two bytes with the high one first, so the first byte must be 0. Read and write
    // requests pass this test and end in the default branch.
    if (payload.size() < 2 || payload[0] != 0 || payload[1] == 0 || payload[1] > kTftpError) {
        Line(">> Invalid TFTP Opcode");
        return;
    }
    const std::uint16_t number = payload.size() >= 4 ? GetU16(&payload[2]) : 0;
    switch (payload[1]) {
        case kTftpData:
            if (payload.size() < 4)
                Line(">> Invalid TFTP Opcode");
            else
                OnData(payload.data() + 4, payload.size() - 4, number);
            break;
        case kTftpAck:
            if (payload.size() < 4)
                Line(">> Invalid TFTP Opcode");
            else
                OnAck(number);
            break;
        // The peer's error is only shown; the state does not change, and OnTimer ends the transfer
        // once nothing more arrives. The text stops at its zero byte or at the end of the packet,
        // whichever comes first.
        case kTftpError: {
            std::string text;
            for (std::size_t i = 4; i < payload.size() && payload[i] != 0; ++i)
                text.push_back(static_cast<char>(payload[i]));
            char line[400];
            std::snprintf(line, sizeof line, ">> %s Error Code=%d, Error=%s", RoleText(), static_cast<int>(number),
                          text.c_str());
            Line(line);
            break;
        }
        default: Line(">> Invalid TFTP Opcode"); break;
    }
}

void FtpClient::OnData(const std::uint8_t* data, std::size_t length, std::uint16_t block) {
    // The repeat of the block received last: its acknowledgement was probably lost.
    if (record_.direction == 0 && block_ > 1 && block == static_cast<std::uint16_t>(block_ - 1)) {
        // This test uses record_.direction because Complete sets direction_ to 2. The last block's
        // repeat must still be acknowledged while the transfer is closing, or the peer would go on
        // sending it.
        SendAck(block);
        return;
    }
    if (direction_ != 0 || state_ != Transferring || awaitingAnswer_) {
        CountFailure();
        return;
    }
    if (block != block_) {
        const std::string text = Format("<TFTP %s> Invalid Rcvd Block(%d)", RoleText(), block);
        Line(text);
        stack_.tracer().TraceMessage(text, kTraceNormal);
        CountFailure();
        return;
    }
    if (!file_ || !file_->Write(data, length)) {
        if (TftpUi* ui = stack_.tftpUi()) ui->ShowMessage("Unable to write to file", "FTP file write", true);
        CountFailure();
        return;
    }
    // The last block: the received file takes the destination's place before it is acknowledged.
    if (length < kTftpBlockSize && !file_->Commit()) {
        if (TftpUi* ui = stack_.tftpUi()) ui->ShowMessage("Unable to write to file", "FTP file write", true);
        // Dropping the file removes its temporary copy. No acknowledgement is sent, so the peer
        // does not take the file as delivered.
        file_.reset();
        state_ = Closing;
        return;
    }
    lastLength_ = static_cast<std::uint32_t>(length + 4);
    UpdateCounters();
    stack_.tracer().TraceFormat(kTraceTftp, "<TFTP %s> Rcvd Data Block(%d)", RoleText(), block);
    // The acknowledgement follows the write, and for the last block the commit, because it lets
    // the peer forget the data.
    SendAck(block);
    // Complete does not stop the increment below: with block_ one past the last block, a repeat of
    // that block is recognised above.
    if (length < kTftpBlockSize) Complete();
    ++block_;
    elapsed_ = 0;
    failures_ = 0;
}

void FtpClient::OnAck(std::uint16_t block) {
    if (direction_ != 1 || state_ != Transferring) {
        // After the last block has been acknowledged a repeat of that acknowledgement is harmless.
        if (direction_ != 2) CountFailure();
        return;
    }
    // A repeated acknowledgement must not send anything: answering it with data would make every
    // following block travel twice.
    if (block != block_) {
        stack_.tracer().TraceFormat(kTraceTftp, "<TFTP %s> Stale Ack (%d) ignored", RoleText(), block);
        return;
    }
    // This acknowledgement has the current number, so with the short block already sent the peer
    // holds the whole file.
    if (lastBlockSent_) {
        Complete();
        return;
    }
    ++block_;
    SendDataBlock();
    elapsed_ = 0;
    limit_ = 2000;
    failures_ = 0;
}

void FtpClient::SendDataBlock() {
    if (state_ != Transferring || !file_) return;
    Bytes payload(4 + kTftpBlockSize);
    // A block shorter than kTftpBlockSize tells the peer that the file is complete. With 512-byte
    // blocks, 1000 bytes go as 512 and 488, and 1024 bytes as 512, 512 and an empty block.
    const long n = file_->Read(payload.data() + 4, kTftpBlockSize);
    if (n < 0) {
        Line(">> Unable to open source File");
        state_ = Closing;
        return;
    }
    // Cuts the packet to its four header bytes plus the data read; the first opcode byte is still
    // 0 from the vector's initialisation.
    payload.resize(4 + static_cast<std::size_t>(n));
    payload[1] = kTftpData;
    PutU16(&payload[2], block_);
    // A short block is the last; the transfer completes when it is acknowledged.
    if (n < kTftpBlockSize) lastBlockSent_ = true;
    lastLength_ = static_cast<std::uint32_t>(payload.size());
    UpdateCounters();
    stack_.tracer().TraceFormat(kTraceTftp, "<TFTP %s> Sending Data (%d)", RoleText(), static_cast<int>(block_));
    SendPayload(std::move(payload), peerPort_);
}

void FtpClient::SendAck(std::uint16_t block) {
    stack_.tracer().TraceFormat(kTraceTftp, "<TFTP %s> Sending Ack (%d)", RoleText(), static_cast<int>(block));
    Bytes payload(4, 0);
    payload[1] = kTftpAck;
    PutU16(&payload[2], block);
    SendPayload(std::move(payload), peerPort_);
}

// The packet is the opcode, the name, a zero byte, the mode and another zero byte, the layout
// FtpParent::OnRequest takes apart. It goes to kTftpPort because the peer's own port is not known
// yet.
void FtpClient::SendRequest(std::uint16_t opcode, const std::string& name) {
    Bytes payload{0, static_cast<std::uint8_t>(opcode)};
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    payload.insert(payload.end(), record_.mode.begin(), record_.mode.end());
    payload.push_back(0);
    SendPayload(std::move(payload), kTftpPort);
}

void FtpClient::SendPayload(Bytes payload, std::uint16_t port) {
    // Without an endpoint nothing is sent; the transfer then hears nothing and runs into the
    // timer's limits.
    if (!endpoint_) return;
    endpoint_->Send(new Packet(peer_, localPort_, port, std::move(payload)));
}

void FtpClient::Complete() {
    char text[64];
    std::snprintf(text, sizeof text, ">> %s Transfer Complete", RoleText());
    Line(text);
    result_ = 0;
    state_ = Closing;
    // Value 2 is neither get nor put: late acknowledgements are ignored without counting as
    // failures.
    direction_ = 2;
    elapsed_ = 0;
    limit_ = 2000;
}

// Bad packets and silent periods share this counter, but only OnTimer acts on it, and OnData and
// OnAck clear it on progress.
void FtpClient::CountFailure() { ++failures_; }

// A silent peer costs a failure at 2, 4 and 6 seconds; the third aborts the transfer, and the end
// message follows 5 seconds later, at 11. Two bad packets beforehand would make the first silent
// period the last.
void FtpClient::OnTimer() {
    timer_->Start(500);
    // The engineer's answer to a question is waited for, however long it takes.
    if (awaitingAnswer_) return;
    elapsed_ += 500;
    if (elapsed_ < limit_) return;
    switch (state_) {
        case Transferring:
            ++failures_;
            elapsed_ = 0;
            if (failures_ >= 3) {
                limit_ = 5000;
                state_ = Done;
                Line(">> Aborting Transfer");
            }
            break;
        // A finished transfer lingers 2 seconds here and 5 more in Done. During that time the
        // endpoint stays open, so OnData can still acknowledge a repeated last block.
        case Closing: {
            char text[64];
            std::snprintf(text, sizeof text, ">> Closing TFTP %s", RoleText());
            Line(text);
            stack_.tracer().TraceMessage(text, kTraceTftp);
            elapsed_ = 0;
            limit_ = 5000;
            state_ = Done;
            break;
        }
        default:
            if (!endPosted_) {
                // The message is posted once and the object stays alive; deleting it here would
                // destroy the task inside its own React.
                endPosted_ = true;
                timer_->Stop();
                stack_.windows().PostCoreMessage(TKV_COMM_MESSAGE, 2, role_);
            }
            break;
    }
}

// --- server ---

FtpParent::FtpParent(ProtocolStack& stack)
    : ReactiveTask(stack.runtime(), "ftp_parent", 30),
      stack_(stack),
      status_(stack.runtime(), "", 10),
      receive_(stack.runtime(), "", 10),
      serverDeletor_("serverDeletor", stack.clock()),
      clientDeletor_("clientDeletor", stack.clock()) {
    if (Transport* transport = stack.FindTransport("Ltp")) {
        endpoint_ = transport->CreateEndpoint(&receive_, &status_, 2, 5000, 30);
        if (endpoint_) transport->Bind(endpoint_, kTftpPort);
    }
    Attach(status_.MessageAvailable(), 0);
    Attach(receive_.MessageAvailable(), 1);
    Attach(serverDeletor_.Expired(), 2);
    Attach(clientDeletor_.Expired(), 3);
    Start();
}

FtpParent::~FtpParent() {
    // The task stops before its endpoint closes, and the channels, being members, outlive both
    // steps.
    Stop();
    if (endpoint_) {
        if (Transport* transport = stack_.FindTransport("Ltp")) {
            transport->Unbind(endpoint_);
            transport->Close(endpoint_);
        }
    }
}

int FtpParent::React(int eventIndex, int) {
    if (eventIndex == 0)
        delete status_.Get();
    else if (eventIndex == 1) {
        if (tkv::Message* m = receive_.Get()) OnRequest(static_cast<Packet*>(m));
    }
    return 0;
}

// The error packet is the opcode, the code and a zero-ended text, sent from the listening port
// because no transfer exists yet.
void FtpParent::SendError(std::uint16_t address, std::uint16_t port, std::uint16_t code, const std::string& text) {
    if (!endpoint_) return;
    Bytes payload(4, 0);
    payload[1] = kTftpError;
    PutU16(&payload[2], code);
    payload.insert(payload.end(), text.begin(), text.end());
    payload.push_back(0);
    endpoint_->Send(new Packet(address, kTftpPort, port, std::move(payload)));
}

void FtpParent::OnRequest(Packet* packet) {
    std::unique_ptr<Packet> owned(packet);
    const std::uint16_t address = packet->sourceAddress, port = packet->sourcePort;
    const Bytes payload = packet->PayloadCopy();
    if (payload.size() < 2 || (payload[1] != kTftpReadRequest && payload[1] != kTftpWriteRequest)) return;
    // File name and mode, each ending in a zero byte within the packet.
    std::size_t i = 2;
    std::string name, mode;
    while (i < payload.size() && payload[i] != 0) name.push_back(static_cast<char>(payload[i++]));
    // Reaching the end of the packet here means the name had no zero byte, and the request is
    // dropped. Otherwise the increment steps over that byte to the start of the mode.
    if (i++ >= payload.size()) return;
    while (i < payload.size() && payload[i] != 0) mode.push_back(static_cast<char>(payload[i++]));
    if (i >= payload.size()) return;
    // One peer is served at a time; a request that comes meanwhile gets no answer.
    if (stack_.serverTransfer()) {
        if (TftpUi* ui = stack_.tftpUi()) ui->ShowMessage("TFTP Server Is Busy", "Invalid Request", false);
        return;
    }
    // The name is checked here, as text and for links on its way; each open later is made
    // beneath the transfer directory again, so a swap in between cannot lead it out.
    TftpFiles* files = stack_.tftpFiles();
    const std::optional<std::string> path = files ? files->PeerName(name) : std::nullopt;
    // Only a refused name stops here. A missing or unwritable file goes on, and the FtpClient
    // finds out when it opens or creates it.
    if (!path || !files->ProbePeer(*path)) {
        stack_.tracer().TraceFormat(kTraceTftp, "<TFTP Server> Refused file name %s", name.c_str());
        SendError(address, port, 2, "Access violation");
        return;
    }
    TransferRecord record;
    // The direction is seen from this side: a peer that reads makes this station send.
    record.direction = payload[1] == kTftpReadRequest ? 1 : 0;
    // Each direction uses just one of the two names, so both can hold the checked path.
    record.source = record.destination = *path;
    record.mode = mode;
    record.host = address;
    // The constructor runs Begin, so the first packet may go out before the pointer is stored.
    // Once set, the pointer makes later requests find the server busy.
    stack_.serverTransfer() = new FtpClient(stack_, std::move(record), 1, port);
}

int FtpClientCall(ProtocolStack& stack, const TransferRecord& record) {
    ProtocolStack::Entry entry(stack);
    // One client transfer exists at a time; a call during it starts nothing and returns 1 as well.
    if (!stack.clientTransfer()) {
        stack.clientTransfer() = new FtpClient(stack, record, 0, 0);
    }
    return 1;
}

void StopClientTransfer(ProtocolStack& stack) {
    ProtocolStack::Entry entry(stack);
    FtpClient* transfer = stack.clientTransfer();
    // The pointer is cleared before the delete, because the destructor sends a status to the
    // client window and nothing should find the dying transfer meanwhile. With no transfer,
    // deleting null does nothing.
    stack.clientTransfer() = nullptr;
    delete transfer;
}

}  // namespace tkv::proto

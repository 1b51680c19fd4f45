// TFTP over the transport: one client transfer and one server-side transfer at a time, the
// server on port 69, and the edges it needs (files, message boxes, the status dialog).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocols/Packet.h"
#include "runtime/Channel.h"
#include "runtime/ReactiveTask.h"
#include "runtime/ReferenceClock.h"

namespace orvelxdr {
struct FtpCommand;
}

namespace tkv::proto {

class ProtocolStack;
class TransportEndpoint;

inline constexpr std::uint16_t kTftpPort = 69;
inline constexpr std::uint16_t kTftpBlockSize = 512;
inline constexpr char kFtpStatusTitle[] = "FTP Status monitor";

enum TftpOpcode : std::uint16_t {
    kTftpReadRequest = 1,
    kTftpWriteRequest = 2,
    kTftpData = 3,
    kTftpAck = 4,
    kTftpError = 5,
};

// One transfer: direction 0 get (the peer's file is written locally), 1 put.
struct TransferRecord {
    std::uint32_t direction = 0;
    std::string source;
    std::string destination;
    std::string mode;  // "netascii" or "octet", compared exactly; bytes move unchanged
    std::uint16_t host = 0;
    static TransferRecord From(const orvelxdr::FtpCommand& command);
};

// One open file of a transfer.
class TftpFile {
public:
    virtual ~TftpFile() = default;
    // Up to `size` bytes; fewer only at the end of the file. -1 on failure.
    virtual long Read(std::uint8_t* data, std::size_t size) = 0;
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
    // A file being received is written beside its destination and put in its place here, once
    // the transfer has succeeded; one closed without it is removed, and the destination stays as
    // it was. False when it cannot be put in place. A file opened for reading has nothing to do.
    virtual bool Commit() { return true; }
};

// File access for transfers. A local name given by the engineer is opened by its path; a name
// from the peer is confined to the transfer directory: its text is checked first, then every
// file is opened in one step beneath the directory, relative to a descriptor of it kept open,
// so that no link and no swap between the check and the open can take a transfer outside it.
class TftpFiles {
public:
    enum class Existing { None, Writable, NotWritable };
    virtual ~TftpFiles() = default;
    // A name the peer asked for, relative to the transfer directory ('\' read as '/', "." and
    // empty parts dropped); none when it is absolute, holds "..", or names the directory itself.
    // A check of the text only: the file is reached through the Peer calls below.
    virtual std::optional<std::string> PeerName(const std::string& name) = 0;
    // What is under a name from PeerName, as Probe; none when reaching it would pass through a
    // link, so the peer is refused.
    virtual std::optional<Existing> ProbePeer(const std::string& name) = 0;
    // A file under a name from PeerName, opened (or created) beneath the directory; null when
    // any part of the name, the last included, is a link, or the file cannot be opened.
    // Create gives a file to receive into (see TftpFile::Commit).
    virtual std::unique_ptr<TftpFile> CreatePeer(const std::string& name) = 0;
    virtual std::unique_ptr<TftpFile> OpenPeer(const std::string& name) = 0;
    // A local name given by the engineer: relative names are taken in the transfer directory.
    virtual std::string LocalPath(const std::string& name) = 0;
    virtual Existing Probe(const std::string& path) = 0;
    virtual std::unique_ptr<TftpFile> Create(const std::string& path) = 0;
    virtual std::unique_ptr<TftpFile> Open(const std::string& path) = 0;
};

// The files of one directory on disk. A link under a peer's name is never followed, whether it
// leads out of the directory or stays inside it: a name is taken as it stands.
class DirectoryFiles : public TftpFiles {
public:
    // How a peer's name is opened beneath the directory: by the kernel in one call (openat2),
    // falling back to the walk where the kernel lacks it, or by the walk alone, part by part,
    // each relative to the last and none followed if it is a link.
    enum class Resolve { Kernel, Walk };
    explicit DirectoryFiles(std::string directory, Resolve resolve = Resolve::Kernel);
    ~DirectoryFiles() override;
    DirectoryFiles(const DirectoryFiles&) = delete;
    DirectoryFiles& operator=(const DirectoryFiles&) = delete;

    std::optional<std::string> PeerName(const std::string& name) override;
    std::optional<Existing> ProbePeer(const std::string& name) override;
    std::unique_ptr<TftpFile> CreatePeer(const std::string& name) override;
    std::unique_ptr<TftpFile> OpenPeer(const std::string& name) override;
    std::string LocalPath(const std::string& name) override;
    Existing Probe(const std::string& path) override;
    std::unique_ptr<TftpFile> Create(const std::string& path) override;
    std::unique_ptr<TftpFile> Open(const std::string& path) override;
    const std::string& directory() const { return directory_; }

private:
    // The descriptor of the directory, opened at construction or, when it was missing then, at
    // the first use; -1 when it cannot be opened.
    int Directory();
    // open(2) of `name` beneath the directory with `flags`; -1 and errno, ELOOP for a link.
    int OpenBeneath(const std::string& name, int flags, unsigned mode = 0);

    std::string directory_;
    Resolve resolve_;
    int directoryFd_ = -1;
};

// The transfer directory setting: `TftpDirectory` in section `TKVCORE` of the setup file, by
// default the folder "tftp" in the suite directory. The folder is created when missing.
std::string TransferDirectory();

struct FtpCounters {
    std::uint32_t block = 0;
    std::uint32_t length = 0;
    std::uint64_t total = 0;
    std::uint32_t seconds = 0;
    std::uint64_t rate = 0;
};

// What a transfer shows the engineer. Every call returns at once: boxes are shown, and
// questions asked, without the stack's lock; an answer comes back through the callback, which
// the implementation calls as an entry into the stack (holding its lock).
class TftpUi {
public:
    virtual ~TftpUi() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, bool errorIcon) = 0;
    virtual void AskYesNo(const std::string& text, std::function<void(bool yes)> answer) = 0;
    // The "FTP Status monitor" dialog.
    virtual bool StatusDialogOpen() = 0;
    virtual void OpenStatusDialog() = 0;
    virtual void CloseStatusDialog() = 0;
    virtual void StatusLine(const std::string& text) = 0;
    virtual void Counters(const FtpCounters& counters) = 0;
};

// The status dialog's content, without widgets: the list of status lines (list box 1011) and
// the five counter texts.
class FtpStatusModel {
public:
    static constexpr std::size_t kMaxLines = 1000;
    // Beyond 1000 lines the list is emptied first; the new line is the one to scroll to.
    void AddLine(const std::string& text);
    void SetCounters(const FtpCounters& counters);
    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t scrollTo() const { return lines_.empty() ? 0 : lines_.size() - 1; }
    // "Block#:", "Length(Bytes):", "Total(Bytes):", "Time(secs):", "Rate(B/sec):" with values.
    std::vector<std::pair<std::string, std::string>> CounterTexts() const;

private:
    std::vector<std::string> lines_;
    FtpCounters counters_;
};

// One transfer (role 0 a client transfer, 1 a server-side one).
class FtpClient : public tkv::ReactiveTask {
public:
    enum State { Transferring = 1, Closing = 2, Done = 3 };
    FtpClient(ProtocolStack& stack, TransferRecord record, int role, std::uint16_t peerPort);
    // Closes everything and sends WM_TKV_COMM_STATUS (1, result) to the client window.
    ~FtpClient() override;
    int React(int eventIndex, int value) override;

    int result() const { return result_; }
    int state() const { return state_; }
    int role() const { return role_; }
    std::uint16_t localPort() const { return localPort_; }

private:
    void Begin();
    void BeginGet();
    void ContinueGet(bool overwrite);
    void BeginPut();
    TftpFiles::Existing ProbeDestination();
    std::unique_ptr<TftpFile> CreateDestination();
    std::unique_ptr<TftpFile> OpenSource();
    void EndAtOnce();
    void OnPacket(Packet* packet);
    void OnData(const std::uint8_t* data, std::size_t length, std::uint16_t block);
    void OnAck(std::uint16_t block);
    void OnTimer();
    void SendDataBlock();
    void SendAck(std::uint16_t block);
    void SendRequest(std::uint16_t opcode, const std::string& name);
    void SendPayload(Bytes payload, std::uint16_t port);
    void Complete();
    void CountFailure();
    void Line(const std::string& text);
    void UpdateCounters();
    const char* RoleText() const { return role_ == 0 ? "Client" : "Server"; }

    ProtocolStack& stack_;
    TransferRecord record_;
    TransportEndpoint* endpoint_ = nullptr;
    std::uint16_t localPort_ = 0;
    std::unique_ptr<TftpFile> file_;
    int role_;
    std::uint16_t peer_;
    int direction_ = 0;  // 0 receiving, 1 sending, 2 finished
    std::uint16_t failures_ = 0;
    std::uint32_t startMs_ = 0;
    std::uint16_t peerPort_;
    std::uint16_t block_ = 0;
    std::uint32_t lastLength_ = 0;
    bool lastBlockSent_ = false;
    bool awaitingAnswer_ = false;
    bool endPosted_ = false;
    int result_ = 1;
    std::uint32_t elapsed_ = 0;
    std::uint32_t limit_ = 2000;
    int state_ = Transferring;
    std::shared_ptr<FtpClient*> self_;
    std::unique_ptr<tkv::Channel> status_;
    std::unique_ptr<tkv::Channel> receive_;
    std::unique_ptr<tkv::Timer> timer_;
};

// The TFTP server on port 69: starts a server-side transfer per request, one at a time.
class FtpParent : public tkv::ReactiveTask {
public:
    explicit FtpParent(ProtocolStack& stack);
    ~FtpParent() override;
    int React(int eventIndex, int value) override;

private:
    void OnRequest(Packet* packet);
    void SendError(std::uint16_t address, std::uint16_t port, std::uint16_t code, const std::string& text);

    ProtocolStack& stack_;
    tkv::Channel status_;
    tkv::Channel receive_;
    tkv::Timer serverDeletor_;
    tkv::Timer clientDeletor_;
    TransportEndpoint* endpoint_ = nullptr;
};

// Starts a client transfer unless one runs; always 1.
int FtpClientCall(ProtocolStack& stack, const TransferRecord& record);
// Ends the client transfer at once (the selection dialog's Stop).
void StopClientTransfer(ProtocolStack& stack);

}  // namespace tkv::proto

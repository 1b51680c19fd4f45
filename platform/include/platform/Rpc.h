#pragma once
// Local RPC: one process serves an interface, a table of procedures, and the processes of the same
// user call it. It stands in for the Windows local RPC run time on "ncalrpc" with its endpoint
// mapper: the server listens on a Unix stream socket in the runtime directory named after the
// interface's UUID and version, so a client binds from the interface alone.
//
// The rule it keeps: the transport encodes and checks every parameter from the procedure's row,
// so a procedure is a row plus its routine, and a request that does not fit its row is refused
// before any routine runs. Only peers of the own user are served, and only a server of the own
// user is called (the socket's peer credentials, on both sides).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/Types.h"

namespace platform::rpc {

// How a parameter or a result travels; every number is little-endian.
enum class Kind : std::uint8_t {
    None,    // no result
    Long,    // 32 bits, signed
    Small,   // 8 bits, signed
    Enum16,  // 16 bits, 0 to kEnum16Max
    Bytes,   // a fixed array of Param::size bytes
    String,  // [in, string]: the characters and their terminator, at most kStringMax bytes with it
};
enum class Dir : std::uint8_t { In, Out, InOut };

inline constexpr std::int64_t kEnum16Max = 32767;
inline constexpr std::uint32_t kStringMax = 4096;  // terminator included
inline constexpr std::uint32_t kBytesMax = 65536;  // the largest fixed array a row may declare

struct Param {
    const char* name;
    Kind kind;
    Dir dir = Dir::In;
    std::uint32_t size = 0;  // N of a fixed byte array (Kind::Bytes only)
};

// One row of an interface: parameters in wire order. A string is [in] only; a result is None,
// Long, Small or Enum16.
struct Procedure {
    std::uint16_t number;
    const char* name;
    std::vector<Param> params;
    Kind result = Kind::None;
};

// uuid in its text form ("6238dc00-af17-11cd-b799-00aa003cd575", either case).
struct Interface {
    std::string uuid;
    std::uint16_t versionMajor = 1, versionMinor = 0;
    std::vector<Procedure> procedures;
};

// One parameter's or the result's value. number for Long, Small and Enum16: a routine and a
// caller read them signed as the wire has them (a long sent as 4294967295 arrives as -1, the same
// 32 bits); a value may be given as any number whose bits fit (Long -2^31 to 2^32-1, Small -128 to
// 255, Enum16 0 to 32767). bytes for Bytes, exactly N of them. text for String, without a NUL.
struct Value {
    std::int64_t number = 0;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

// Who made a call, from the connection's peer credentials.
struct Caller {
    pid_t pid = 0;
    uid_t uid = 0;
    bool ownProcess = false;  // the server's own process (a loopback call)
    // The caller's start time (platform/ProcessIdentity.h), read when its connection was
    // accepted; with pid it tells this process from a later one given the same pid. 0: unknown.
    std::uint64_t startTime = 0;
};

// A procedure's routine. params holds every parameter in declared order: in and in-out ones as
// sent, out ones zero (a byte array N zeros); it writes the out and in-out ones, and the result.
// It runs on one of the server's threads, never on the thread that called Listen. An exception
// leaving it fails that call (Status::Failed) and is written to standard error.
using Routine = std::function<void(const Caller&, std::vector<Value>& params, Value& result)>;

enum class Status {
    Ok,
    NoServer,        // no socket, or nothing listening on it: failed at once, nothing ran
    ConnectionLost,  // the server closed the connection or went away during the call
    TimedOut,        // the call's time-out passed first; its connection is dropped
    Refused,         // the server found the request not fitting its interface; nothing ran
    ServerStopping,  // the server is stopping and ran nothing
    Failed,          // the routine threw, or wrote out values that do not fit; out values unchanged
    BadArguments,    // the values do not fit the row, or the client's table has no such row: nothing sent
    WrongPeer,       // the socket's server runs as another user: nothing sent
    BadReply,        // the reply does not fit the row; its connection is dropped
};
PLATFORM_API const char* StatusText(Status status);

// The socket's file name in the runtime directory: "rpc-<uuid>-<major>.<minor>" (lower case).
PLATFORM_API std::string SocketFileName(const Interface& iface);

// Serves one interface. Calls from other processes run at most maxForeignCalls at once, further
// ones waiting in arrival order (never refused as busy); calls from the own process never wait
// for that pool (each gets a thread of its own while it runs, up to a generous ceiling), so a
// routine may call its own server. A request is read whole before it takes a thread.
class PLATFORM_API RpcServer {
public:
    // routines: one for every row of the interface (Bind refuses a table with a row left out).
    RpcServer(const Interface& iface, std::map<std::uint16_t, Routine> routines, unsigned maxForeignCalls = 20);
    // Destroy it once Listen has returned (or was never called); a bound socket is removed.
    ~RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // Binds SocketFileName(iface) in the runtime directory. A socket left by a dead server is
    // replaced; one where a live server answers is not: false, and *reason says why (so it does
    // for a refused runtime directory, a malformed table, or a routine missing).
    bool Bind(std::string* reason = nullptr);
    // Serves until StopListening; then removes the socket (when it is still this server's) and
    // returns true. false at once, with *reason, when not bound. A serving wait: the calling
    // thread still answers messages sent to its windows.
    bool Listen(std::string* reason = nullptr);
    // From any thread: refuses new and waiting calls at once (Status::NoServer,
    // Status::ServerStopping), lets running ones finish and send their replies, then Listen
    // returns. Called before Listen, it makes that Listen return at once.
    void StopListening();

    // What the server holds now: calls running and waiting, and open connections.
    struct Activity {
        unsigned foreignRunning = 0;
        unsigned foreignWaiting = 0;
        unsigned ownRunning = 0;
        unsigned connections = 0;
    };
    Activity CurrentActivity() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Calls one interface. Any thread may call; the threads share a few kept connections, each
// carrying one call at a time, so a process holds as many as it makes calls at once, not one per
// thread that ever called. A call returns a status and never throws.
class PLATFORM_API RpcClient {
public:
    explicit RpcClient(const Interface& iface);
    // Destroy it once every call on it has returned; it closes the kept connections.
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    // params: one value per parameter of the row, in declared order (out ones are overwritten).
    // On Ok the out and in-out values are written back and *result (when given) is set. A call
    // that cannot reach the server fails at once. The wait for the reply is a serving wait on
    // the platform clock; timeoutMs INFINITE waits for as long as the server lives.
    Status Call(std::uint16_t procedure, std::vector<Value>& params, Value* result = nullptr,
                DWORD timeoutMs = INFINITE);
    // Forgets the kept connections: every later call connects anew, and one under way closes its
    // connection when it ends.
    void Rebind();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::rpc

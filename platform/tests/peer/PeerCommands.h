#pragma once
// The command table of the platform tests' peer program: the other process of the
// cross-process tests. Each line on the peer's standard input is one command, words
// separated by blanks; the peer answers each with one line, "ok ..." or "err ...", in order.
// Lines starting with "!" are notices a command arranged for later (a post that arrived,
// a wait that ended); they may come between replies.
//
// A source file adds its commands with a static Registrar; handlers run on the peer's main
// thread, which owns the peer's windows and pumps its queue between commands.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace peer {

using Args = std::vector<std::string>;  // the words after the command's name

// Thrown by a handler to answer "err <what>".
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the text after "ok" (may be empty).
using Handler = std::function<std::string(const Args&)>;

struct Registrar {
    Registrar(const char* name, Handler handler);
};

// Writes "! <line>" on standard output at once; any thread.
void Notice(const std::string& line);

// Argument helpers: throw Error naming the argument when it is missing or malformed.
const std::string& Arg(const Args& a, std::size_t i);
long long IntArg(const Args& a, std::size_t i);

}  // namespace peer

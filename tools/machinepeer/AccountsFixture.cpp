/*
 * Turns the accounts text into a fixture and answers remote calls from it in place of two
 * simulated programs. Each Task takes requests from its channel, lets Impl::Answer decode the
 * arguments and build the reply, sends that reply and, after a find request, calls the host back
 * with the account. A request that the fixture does not cover, or whose argument does not decode,
 * falls through to the simulator's own service table. Binding, unbinding and polling all happen
 * inside a stack entry.
 */
#include "AccountsFixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "SimServerTask.h"
#include "SimServices.h"
#include "protocols/ProtocolStack.h"
#include "protocols/Rpc.h"
#include "runtime/ServerTask.h"

namespace tkvpeer {

using namespace orvelxdr;

// Accounts without a PIN are skipped, so an empty PIN matches nobody instead of the first account
// that has none. If two accounts share a PIN, the earlier one in the file wins.
const FixtureAccount* AccountsFixture::ByPin(const std::string& pin) const {
    for (const FixtureAccount& a : accounts)
        if (!a.pin.empty() && a.pin == pin) return &a;
    return nullptr;
}

const FixtureAccount* AccountsFixture::Find(std::uint32_t type, std::uint16_t number) const {
    for (const FixtureAccount& a : accounts)
        if (a.type == type && a.number == number) return &a;
    return nullptr;
}

// The number passed in need not exist. With accounts 9, 2 and 5 of a type, 5 gives 9, 7 also gives
// 9, and 9 wraps to 2; a type with a single account gives that account again.
std::pair<std::uint32_t, std::uint16_t> AccountsFixture::Next(std::uint32_t type, std::uint16_t number) const {
    std::vector<std::uint16_t> numbers;
    for (const FixtureAccount& a : accounts)
        if (a.type == type && !(a.type == 0 && a.number == 0)) numbers.push_back(a.number);
    std::sort(numbers.begin(), numbers.end());
    // This has to come before the last line, because front() on an empty vector is undefined.
    if (numbers.empty()) return {type, 0};
    for (std::uint16_t n : numbers)
        if (n > number) return {type, n};
    return {type, numbers.front()};
}

namespace {

// A word other than Y or N leaves *out as it was.
bool Flag(const std::string& word, bool* out) {
    if (word != "Y" && word != "N") return false;
    *out = word == "Y";
    return true;
}

// The checks before stoull keep it from throwing: digits alone rule out signs and blanks, and ten
// digits always fit in 64 bits. "4294967296" against a limit of 0xFFFFFFFF is therefore converted
// properly and then refused, although *out has already been written.
bool Number(const std::string& word, std::uint64_t max, std::uint64_t* out) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 10) return false;
    *out = std::stoull(word);
    return *out <= max;
}

// "0:5,1:7" becomes {0, 5} and {1, 7}, in that order. A kind goes up to 4, and an entry without a
// colon is refused, so "-" cannot stand for no counts and an account needs at least one entry.
// More than ten entries are refused at the end.
bool Counts(const std::string& word, std::vector<std::pair<std::uint32_t, std::uint32_t>>* out) {
    std::stringstream s(word);
    for (std::string entry; std::getline(s, entry, ',');) {
        const auto colon = entry.find(':');
        std::uint64_t kind = 0, value = 0;
        if (colon == std::string::npos || !Number(entry.substr(0, colon), 4, &kind) ||
            !Number(entry.substr(colon + 1), 0xFFFFFFFFu, &value))
            return false;
        out->push_back({static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(value)});
    }
    return out->size() <= 10;
}

}  // namespace

// The result is built in a local fixture and moved out at the end, so a bad line leaves *out
// untouched. Parsing stops at the first bad line. A repeated serial or reset line replaces the
// earlier one, while account lines add up.
bool ParseAccountsFixture(const std::string& text, AccountsFixture* out, std::string* error) {
    AccountsFixture f;
    std::stringstream lines(text);
    int lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        // The cut is made wherever the '#' stands, so neither a serial nor a PIN can contain one.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::stringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        // Returns false so that callers can write "return fail(...)"; the caller may pass a null
        // error when it does not want the text.
        auto fail = [&](const std::string& why) {
            if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        std::uint64_t n = 0;
        // The limits are part of the match: a serial of 12 characters or a reset beyond 32 bits
        // drops to the last branch and gets the general complaint.
        if (w[0] == "serial" && w.size() == 2 && w[1].size() <= 11) {
            f.serial = w[1];
        } else if (w[0] == "reset" && w.size() == 2 && Number(w[1], 0xFFFFFFFFu, &n)) {
            f.reset = static_cast<std::uint32_t>(n);
        } else if (w[0] == "account" && w.size() == 9) {
            FixtureAccount a;
            std::uint64_t type = 0, number = 0, top = 0;
            if (!Number(w[1], 0xFFFFFFFFu, &type) || !Number(w[2], 0xFFFF, &number) ||
                !Number(w[4], 0xFFFFFFFFu, &top) || !Counts(w[5], &a.counts) || !Flag(w[6], &a.zna) ||
                !Flag(w[7], &a.kosa) || !Flag(w[8], &a.general))
                return fail("an account is: account TYPE NUMBER PIN TOPSTOP KIND:VALUE,... ZNA KOSA GENERAL");
            if (w[3] != "-") {
                if (w[3].size() > 12) return fail("a PIN has at most 12 characters");
                a.pin = w[3];
            }
            // Number has already held these values to 32, 16 and 32 bits, so the casts lose
            // nothing.
            a.type = static_cast<std::uint32_t>(type);
            a.number = static_cast<std::uint16_t>(number);
            a.topStop = static_cast<std::uint32_t>(top);
            f.accounts.push_back(std::move(a));
        } else {
            return fail("expected serial TEXT, reset SECONDS or account ...");
        }
    }
    *out = std::move(f);
    return true;
}

// A file that cannot be opened is reported by its path; later complaints carry a line number from
// the parser. In both cases *out stays unchanged.
bool ReadAccountsFixture(const std::string& path, AccountsFixture* out, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    return ParseAccountsFixture(s.str(), out, error);
}

namespace {

// The two programs taken over from the simulator; the Impl constructor makes one Task for each.
constexpr std::uint32_t kTripleAProgram = 0x20000010;
constexpr std::uint32_t kSysManagerProgram = 0x20000016;
constexpr std::uint32_t kFindCallback = 36;

// A decoded argument, freed with its coder.
template <class T>
class Argument {
public:
    // Decodes straight into a freshly allocated record. Check ok() before using get(), since a
    // failed decode leaves no usable argument.
    Argument(XdrCoder coder, const std::uint8_t* bytes, std::uint16_t length) : coder_(coder) {
        record_ = static_cast<T*>(XdrAllocate(sizeof(T)));
        ok_ = XdrDecodeChecked(coder, record_, bytes, length).ok;
    }
    // The coder goes through the record to free what it holds, so this must happen before the
    // record itself is released.
    ~Argument() {
        XdrFreeRecord(coder_, record_);
        XdrRelease(record_);
    }
    bool ok() const { return ok_; }
    T& get() { return *record_; }

private:
    XdrCoder coder_;
    T* record_;
    bool ok_ = false;
};

// The answer receives the record together with its coder. The raw pointer is handed out so that
// the caller can fill in the fields before returning the answer.
template <class T>
sim::SimAnswer NewAnswer(XdrCoder coder, T** record) {
    *record = static_cast<T*>(XdrAllocate(sizeof(T)));
    return sim::SimAnswer(coder, *record);
}

void FillCounts(Attr75& seq, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& counts) {
    Attr75_Item* items = XdrAllocSeq(seq, static_cast<std::uint32_t>(counts.size()));
    for (std::size_t i = 0; i < counts.size(); ++i) {
        items[i].kind = counts[i].first;
        items[i].arm.u32Value = counts[i].second;
    }
}

}  // namespace

struct AccountsServices::Impl {
    // One replaced service: its requests, answered from the fixture or as Stand Alone does.
    struct Task : tkv::ServerTask {
        // The program's present server is unbound first, so that this task's channel takes its
        // place.
        Task(Impl& owner, std::uint32_t program)
            : tkv::ServerTask(owner.stack.runtime(), "AccountsFixtureTask", 100, 65535, 1024),
              owner(owner),
              program(program) {
            tkv::proto::Rpc::ServerUnbind(owner.stack, program);
            tkv::proto::Rpc::ServerBind(owner.stack, program, &channel());
        }
        ~Task() override { tkv::proto::Rpc::ServerUnbind(owner.stack, program, &channel()); }
        // Empties the channel and returns once Get gives null.
        void Run() override {
            while (auto* request = static_cast<tkv::proto::RpcRequest*>(channel().Get())) {
                const XdrStream& s = request->stream;
                // The argument is what remains of the stream after the part already used: capacity
                // 60 with 40 used leaves 20 bytes. If used has passed capacity the length is 0,
                // where a plain subtraction could wrap to a huge value.
                const auto length = static_cast<std::uint16_t>(s.capacity > s.used ? s.capacity - s.used : 0);
                std::optional<std::pair<std::uint32_t, std::uint16_t>> found;
                sim::SimAnswer answer =
                    owner.Answer(program, request->info.version, request->info.procedure, s.cursor, length, &found);
                // The reply needs the request, so the request is deleted afterwards.
                tkv::proto::Rpc::Reply(owner.stack, request, answer.Record(), answer.Coder());
                delete request;
                // A find request is answered in two parts: the reply above carries no account, and
                // this separate call delivers it. It is made even when the type has no accounts,
                // with number 0.
                if (found) {
                    TripleAFindReturnParams next{};
                    next.enumValue = 0;
                    next.accountId = {found->first, found->second};
                    owner.host.CallTkv(kFindCallback, XdrTripleAFindReturnParams, &next);
                }
            }
        }
        Impl& owner;
        std::uint32_t program;
    };

    Impl(tkv::proto::ProtocolStack& stack, std::uint16_t pcAddress, AccountsFixture fixture)
        : stack(stack), host(stack, pcAddress, failures), fixture(std::move(fixture)) {
        tkv::proto::ProtocolStack::Entry entry(stack);
        tasks.push_back(std::make_unique<Task>(*this, kTripleAProgram));
        tasks.push_back(std::make_unique<Task>(*this, kSysManagerProgram));
    }

    // Picks the reply by program, version and routine. The branches return only when the argument
    // decodes; otherwise control reaches the service table at the end, as it does for another
    // version or routine. Only the find routine sets *found, which tells Run to make the
    // call-back.
    sim::SimAnswer Answer(std::uint32_t program, std::uint32_t version, std::uint32_t routine,
                          const std::uint8_t* bytes, std::uint16_t length,
                          std::optional<std::pair<std::uint32_t, std::uint16_t>>* found) {
        if (version == 1 && program == kTripleAProgram) {
            if (routine == 3) {
                Argument<PINNumber> pin(XdrPINNumber, bytes, length);
                if (pin.ok()) {
                    TripleAAccountReturn* r = nullptr;
                    sim::SimAnswer a = NewAnswer(XdrTripleAAccountReturn, &r);
                    // A null PIN is treated as an empty one, which ByPin never matches.
                    const FixtureAccount* account = fixture.ByPin(pin.get() ? pin.get() : "");
                    r->enumValue = account ? 0 : 1;
                    if (account) r->accountId = {account->type, account->number};
                    return a;
                }
            } else if (routine == 18) {
                Argument<TripleAAccountLOAParameters> p(XdrTripleAAccountLOAParameters, bytes, length);
                if (p.ok()) return AccountAttributes(p.get());
            } else if (routine == 4) {
                Argument<AttributeSeq> p(XdrAttributeSeq, bytes, length);
                if (p.ok()) {
                    TripleAServiceAVPSeq* seq = nullptr;
                    sim::SimAnswer a = NewAnswer(XdrTripleAServiceAVPSeq, &seq);
                    const bool asked =
                        std::find(p.get().items, p.get().items + p.get().count, 73u) != p.get().items + p.get().count;
                    // Without a reset line in the fixture, or when 73 was not asked for, the
                    // sequence goes back with no entry added. Asking for 73 twice still gives one
                    // entry.
                    if (asked && fixture.reset) {
                        TripleAServiceUnion* e = XdrAllocSeq(*seq, 1);
                        e->attributeId = 73;
                        e->arm.u32Value = *fixture.reset;
                    }
                    return a;
                }
            } else if (routine == 16) {
                Argument<TripleAFindAccountParams> p(XdrTripleAFindAccountParams, bytes, length);
                if (p.ok()) {
                    ReturnStatusCallback* r = nullptr;
                    sim::SimAnswer a = NewAnswer(XdrReturnStatusCallback, &r);
                    *found = fixture.Next(p.get().rec.accountId.accountType, p.get().rec.accountId.accountNumber);
                    return a;
                }
            }
        } else if (version == 1 && program == kSysManagerProgram && routine == 10) {
            Argument<AttributeSeq> p(XdrAttributeSeq, bytes, length);
            if (p.ok()) {
                SMServiceAVPSeq* seq = nullptr;
                sim::SimAnswer a = NewAnswer(XdrSMServiceAVPSeq, &seq);
                const bool asked =
                    std::find(p.get().items, p.get().items + p.get().count, 136u) != p.get().items + p.get().count;
                // Unlike the reset time, the serial number is answered even if the fixture has no
                // serial line; the text is then empty.
                if (asked) {
                    SMServiceAVP* e = XdrAllocSeq(*seq, 1);
                    SetAvpId(*e, 136);
                    e->value.arm.serialNumberValue.serialNumber = XdrDupString(fixture.serial.c_str());
                    e->value.arm.serialNumberValue.boolValue = 1;
                }
                return a;
            }
        }
        const sim::SimServiceTable* service = sim::FindSimService(program);
        if (!service) return {};
        return sim::AnswerSimCall(*service, version, routine, bytes, length, host, nullptr);
    }

    // The asked attributes of the named account, in the order asked; an unknown account has none.
    sim::SimAnswer AccountAttributes(const TripleAAccountLOAParameters& p) {
        TripleAAccountAVPSeq* seq = nullptr;
        sim::SimAnswer a = NewAnswer(XdrTripleAAccountAVPSeq, &seq);
        const FixtureAccount* account = fixture.Find(p.accountId.accountType, p.accountId.accountNumber);
        if (!account) return a;
        // The known ids are collected first so that the sequence can be allocated at its exact
        // size. Asking for 70, 99 and 114 gives two entries, 70 and 114; an id asked for twice is
        // answered twice.
        std::vector<std::uint32_t> ids;
        for (std::uint32_t i = 0; i < p.attributeSeq.count; ++i) {
            const std::uint32_t id = p.attributeSeq.items[i];
            // This list and the switch below must agree: an id added here alone would give an
            // entry with no value, and one added there alone would never be reached.
            if (id == 70 || id == 75 || id == 111 || id == 113 || id == 114 || id == 116 || id == 117)
                ids.push_back(id);
        }
        TripleAAccountUnion* e = XdrAllocSeq(*seq, static_cast<std::uint32_t>(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            e[i].attributeId = ids[i];
            switch (ids[i]) {
                case 70: e[i].arm.pinNumber = XdrDupString(account->pin.c_str()); break;
                case 75: FillCounts(e[i].arm.attr75, account->counts); break;
                case 111: e[i].arm.accountId = {account->type, account->number}; break;
                case 113: {
                    Attr113_Item* items = XdrAllocSeq(e[i].arm.attr113, 1);
                    items[0].kind = 0;
                    items[0].arm.u32Value = account->topStop;
                    break;
                }
                // The flags do not follow the order of the file: 114 is the second flag, kosa, and
                // 116 is the first, zna.
                case 114: e[i].arm.boolValue = account->kosa; break;
                case 116: e[i].arm.boolValue = account->zna; break;
                case 117: e[i].arm.boolValue = account->general; break;
            }
        }
        return a;
    }

    struct Failures : tkv::proto::NoResultReplyHandler {
        void Complete(std::uint32_t, std::uint32_t) override {}
    };

    tkv::proto::ProtocolStack& stack;
    // Declared before host, whose constructor is given a reference to it.
    Failures failures;
    sim::StackSimHost host;
    AccountsFixture fixture;
    // Declared last so that the tasks are destroyed first: their destructors still use the stack
    // reference.
    std::vector<std::unique_ptr<Task>> tasks;
};

AccountsServices::AccountsServices(tkv::proto::ProtocolStack& stack, std::uint16_t pcAddress, AccountsFixture fixture)
    : impl_(std::make_unique<Impl>(stack, pcAddress, std::move(fixture))) {}

// Clearing the tasks here lets their destructors unbind while the entry is held. Left to impl_,
// that would happen after the entry had ended.
AccountsServices::~AccountsServices() {
    tkv::proto::ProtocolStack::Entry entry(impl_->stack);
    impl_->tasks.clear();
}

// Each task gets an entry of its own, so the stack is left between the two.
void AccountsServices::Poll() {
    for (auto& task : impl_->tasks) {
        tkv::proto::ProtocolStack::Entry entry(impl_->stack);
        task->Run();
    }
}

}  // namespace tkvpeer

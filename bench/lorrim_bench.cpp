// The report tool's data path: the account walk of 10 000 accounts through the view's logic on
// one thread (a fake client answering each call at once through the platform queue), ending in
// the rewrite in one transaction, against a bare loop of prepared inserts of the same rows in one
// transaction; the rewrite alone against the same loop; and the comma-separated export of 10^5
// rows against writing the same bytes, and against a bare select of the rows plus that write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>

#include "Document.h"
#include "LorrimMessages.h"
#include "Ratio.h"
#include "ReportDatabase.h"
#include "ReportFiles.h"
#include "View.h"
#include "platform/Win.h"

namespace {

namespace fs = std::filesystem;
using namespace lorrim;

// The rewrite and the bare inserts work on one row more than this, 10001 each, so those two handle
// equal lists. The walk passes this number to its client as the last account before the wrap.
constexpr int kWalkAccounts = 10000;
constexpr int kCsvRows = 100000;

// A suite directory of the run's own with the report database provided.
struct Suite {
    // TKV_HOME is replaced for the whole process before the database is set up and is not put
    // back, so code that reads it later sees this folder. A set-up failure aborts, since no case
    // here can run without the database.
    Suite() {
        // In the bench's folder; the runtime directory is the process's.
        root = tkv_bench::Subdir("lorrim-home");
        setenv("TKV_HOME", root.c_str(), 1);
        std::string reason;
        if (!SetUpReportDatabase(root, &reason)) std::abort();
    }
    // The error code form of remove_all keeps a failed removal from throwing out of a destructor
    // during exit.
    ~Suite() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};

// Built at the first call and not at load time, because Subdir needs the folder that main makes
// first. The cases call it before they create their own Database or view.
Suite& TheSuite() {
    static Suite suite;
    return suite;
}

// Builds row i from its index alone, so separate lists hold equal rows. The number wraps at 65536
// and the type counts the wraps, which keeps the pair unique: i = 70000 gives type 1, number 4464
// and PIN text 71000. The flags follow 2, 3 and 5, so i = 15 sets all three and i = 6 sets just
// kosa.
CAccount Account(int i) {
    CAccount a;
    a.number = static_cast<std::uint32_t>(i % 65536);
    a.type = static_cast<std::uint32_t>(i / 65536);
    a.pin.Set(std::to_string(1000 + i));
    a.topStop = i;
    a.currentCount = 2 * i;
    a.zna = i % 2;
    a.kosa = i % 3 == 0;
    a.general = i % 5 == 0;
    return a;
}

// The reference: prepared inserts of the same rows into a table of the same schema.
void BareInserts(sqlite3* db, int n) {
    // The delete shares the transaction with the inserts, so each round starts from an empty
    // table, ends with n rows and pays for one commit.
    sqlite3_exec(db, "BEGIN; DELETE FROM Bare;", nullptr, nullptr, nullptr);
    // Prepared once for all n rows; parsing the SQL per row would slow the reference and flatter
    // the ratios.
    Statement s(db, "INSERT INTO Bare VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    for (int i = 0; i < n; ++i) {
        const CAccount a = Account(i);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before the binds.
        s.Reset();
        s.Bind(1, std::int64_t{a.number});
        s.Bind(2, std::int64_t{a.type});
        s.Bind(3, std::string(AccountTypeText(a.type)));
        s.Bind(4, a.pin.Text());
        s.Bind(5, std::int64_t{a.topStop});
        s.Bind(6, std::int64_t{a.currentCount});
        // From here each flag fills two columns, a number and its letter. For i = 3 the six values
        // are 1, Y, 1, Y, 0, N.
        s.Bind(7, std::int64_t{a.zna});
        s.Bind(8, std::string(a.zna ? "Y" : "N"));
        s.Bind(9, std::int64_t{a.kosa});
        s.Bind(10, std::string(a.kosa ? "Y" : "N"));
        s.Bind(11, std::int64_t{a.general});
        s.Bind(12, std::string(a.general ? "Y" : "N"));
        // An insert returns no rows, so one step must finish it. Anything else aborts, because a
        // round with missing rows would give a reference that is too fast.
        if (s.Step() != SQLITE_DONE) std::abort();
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3* BareDatabase() {
    // The lambda runs once, at the first call, and the same connection then serves all rounds. The
    // file lies in the suite folder, apart from the report database.
    static sqlite3* db = [] {
        sqlite3* h = nullptr;
        sqlite3_open((TheSuite().root + "/bare.db").c_str(), &h);
        sqlite3_exec(h, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        std::string schema = ReportSchema();
        // Cuts one statement out of the report schema, from the CREATE TABLE text through the
        // first closing bracket and semicolon; the 2 keeps those two characters. If the schema no
        // longer holds this exact text, find returns npos and substr throws.
        schema = schema.substr(schema.find("CREATE TABLE Account"));
        schema = schema.substr(0, schema.find(");") + 2);
        // Eight characters are the table name and the blank after it, so the bracket stays and the
        // text reads CREATE TABLE Bare( followed by the unchanged columns.
        schema.replace(schema.find("Account ("), 8, "Bare");
        sqlite3_exec(h, schema.c_str(), nullptr, nullptr, nullptr);
        return h;
    }();
    return db;
}

// Answers each call at once: the reply goes to a helper window by post, which sends it to the
// view with the decoded record, valid during the send.
class ImmediateClient : public LorrimClient, public platform::Window {
public:
    explicit ImmediateClient(int accounts) : accounts_(accounts) {}
    // Filled in after construction, since the view itself takes the client as an argument. It must
    // be set before messages are dispatched, because the replies go to it.
    HWND view = 0;
    std::int32_t InitSystem(std::int32_t, std::int32_t, std::int32_t, const char*) override { return 1; }
    std::int32_t RegisterToTrellan() override { return 1; }
    std::int32_t SelvaneTerminateSession() override { return 1; }
    std::int32_t GetConnectionType() override { return 0; }
    std::int32_t RegisterForNotify(HWND, UINT, std::uint32_t) override { return 1; }
    std::int32_t UnRegisterForNotify(HWND, UINT, std::uint32_t) override { return 1; }
    // Nothing is posted for this request; the walk benchmark sends the kViewSerial answer itself.
    std::int32_t SMServiceLOAValues(HWND, UINT, const orvelxdr::AttributeSeq&) override { return 1; }
    std::int32_t TripleAIfcGetAccountV1(HWND, UINT, const char*) override { return 1; }
    std::int32_t TripleAIfcAccountLOAValuesV1(HWND, UINT m, const orvelxdr::TripleAAccountLOAParameters& p) override {
        // The account travels in the two message parameters, type first and number second, and the
        // reply keeps the message the caller asked for.
        PostMessage(handle(), m, p.accountId.accountType, p.accountId.accountNumber);
        return 1;
    }
    std::int32_t TripleAIfcFindNextAccountV1(HWND, UINT, const orvelxdr::TripleAFindAccountParams& p) override {
        // Accounts 1..N of type 0, wrapping to the first.
        const int number = p.rec.accountId.accountNumber;
        // With 10000 accounts, 0 leads to 1, 9999 to 10000, and 10000 back to 1. The number is
        // later narrowed to 16 bits, so the account count must stay below 65536.
        PostMessage(handle(), kViewFound, 0, number >= accounts_ ? 1 : number + 1);
        return 1;
    }
    std::int32_t TripleAIfcLOAValuesV1(HWND, UINT m, const orvelxdr::AttributeSeq&) override {
        PostMessage(handle(), m, 0, 0);
        return 1;
    }
    LRESULT onMessage(UINT m, WPARAM w, LPARAM l) override {
        if (m == kViewFound) {
            // The record sits on this stack frame. That works because SendMessage returns after
            // the view has handled it; a post would leave the view with a dangling pointer.
            orvelxdr::TripleAFindReturnParams found{0, {static_cast<std::uint32_t>(w), static_cast<std::uint16_t>(l)}};
            return SendMessage(view, kViewFound, 2, reinterpret_cast<LPARAM>(&found));
        }
        if (m == kViewAccount || m == kViewAccount0) {
            char pin[] = "4711";
            orvelxdr::Attr75_Item count{0, {7}};
            // Each attributeId tells which arm of its item is filled. The array, the PIN buffer
            // and the count are locals reached by pointer, so all must outlive the send below.
            // Just the account's type and number change from reply to reply.
            orvelxdr::TripleAAccountUnion items[3]{};
            items[0].attributeId = 111;
            items[0].arm.accountId = {static_cast<std::uint32_t>(w), static_cast<std::uint16_t>(l)};
            items[1].attributeId = 70;
            items[1].arm.pinNumber = pin;
            items[2].attributeId = 75;
            items[2].arm.attr75 = {1, &count};
            orvelxdr::TripleAAccountAVPSeq seq{3, items};
            return SendMessage(view, m, 0, reinterpret_cast<LPARAM>(&seq));
        }
        if (m == kViewResetTime) {
            // A length of zero goes with the null pointer, so there is no element to read.
            orvelxdr::TripleAServiceAVPSeq none{0, nullptr};
            return SendMessage(view, m, 0, reinterpret_cast<LPARAM>(&none));
        }
        return platform::Window::onMessage(m, w, l);
    }

private:
    int accounts_;
};

// Opening succeeds and printing returns 0 without work, so the walk can reach its end with no
// print time in the figure.
class QuietEngine : public PrintEngineApi {
public:
    bool Open() override { return true; }
    void Close() override {}
    std::uint16_t PrintToWindow(const char*, int, int, const char*, int, int, int, int, std::uint32_t, HWND) override {
        return 0;
    }
};

// The PIN dialog answers true at once, so no step waits for a user, and the screen updates cost
// next to nothing.
class NoUi : public ViewUi {
public:
    void SetStatus(const std::string&) override {}
    void RepaintStatus() override {}
    void EnableLogon(bool) override {}
    void EnableReport(bool) override {}
    void SetReportType(int) override {}
    void EnableRadios(bool) override {}
    void EnableView(bool) override {}
    void SetWaitCursor(bool) override {}
    void SizeFrameToForm() override {}
    std::optional<bool> RunPinDialog() override { return true; }
};

void BM_LorrimWalk10000(benchmark::State& state) {
    TheSuite();
    ImmediateClient client(kWalkAccounts);
    QuietEngine engine;
    CLorrin32Doc doc(engine);
    NoUi ui;
    CLorrin32View view(client, doc, ui);
    // Has to precede the first dispatch below, as a reply sent to window 0 would not reach the
    // view.
    client.view = view.handle();
    // Start, logon, serial answer and report type follow in this order, with the queue drained
    // after the later steps, so leftover messages do not run into the first timed walk. All of it
    // is outside the timing.
    view.OnInitialUpdate();
    view.OnLogon();
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    // The serial read the logon started is answered with an empty sequence.
    orvelxdr::SMServiceAVPSeq empty{0, nullptr};
    SendMessage(view.handle(), kViewSerial, 0, reinterpret_cast<LPARAM>(&empty));
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    view.OnReportType(0);
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    for (auto _ : state) {
        // Starts one whole walk; the loop below then feeds it messages until the view stops
        // running or the queue is empty.
        view.OnReport();
        while (view.Running() && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        // An empty queue with the view still running means that no reply is pending and the walk
        // has stalled. That is reported as an error, so a partial walk never enters the ratio.
        if (view.Running() || !doc.reportPrinted) return state.SkipWithError("the walk did not end");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWalkAccounts);
}
BENCHMARK(BM_LorrimWalk10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LorrimRewrite10000(benchmark::State& state) {
    TheSuite();
    std::deque<CAccount> accounts;
    // The list is built once, outside the timing, so the loop measures the database work and not
    // the making of accounts.
    for (int i = 0; i < kWalkAccounts + 1; ++i) accounts.push_back(Account(i));
    Database db;
    CHeader header;
    for (auto _ : state)
        if (!RewriteReportTables(db, accounts, header)) return state.SkipWithError(db.LastError().c_str());
}
BENCHMARK(BM_LorrimRewrite10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BarePreparedInserts10000(benchmark::State& state) {
    TheSuite();
    for (auto _ : state) BareInserts(BareDatabase(), kWalkAccounts + 1);
}
BENCHMARK(BM_BarePreparedInserts10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The export's database holds 10^5 rows; the references write the same bytes.
struct CsvRig {
    CsvRig() {
        // The suite is complete before the rig is, and statics are destroyed in reverse order, so
        // the rig closes its database before the suite folder is removed.
        TheSuite();
        std::deque<CAccount> accounts;
        for (int i = 0; i < kCsvRows; ++i) accounts.push_back(Account(i));
        // The CSV cases read whatever rows the report database holds. They are registered after
        // the walk and the rewrite, so these 100000 rows are still there when they run.
        if (!RewriteReportTables(db, accounts, CHeader{})) std::abort();
        out = TheSuite().root + "/export.csv";
        if (ExportAccountsCsv(db, out) != CsvResult::Ok) std::abort();
        // Reading a real export back gives the references exactly the bytes that the export
        // produces.
        FILE* f = std::fopen(out.c_str(), "rb");
        bytes.resize(static_cast<std::size_t>(fs::file_size(out)));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    }
    void WriteBytes(const std::string& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (std::size_t at = 0; at < bytes.size();) {
            // Writes at most 64 KiB at a time and moves on by what was accepted, so a short write
            // is continued. 150000 bytes go out as 65536, 65536 and 18928. A result of zero aborts
            // too, as it would otherwise loop for ever.
            const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(64 * 1024, bytes.size() - at));
            if (n <= 0) std::abort();
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    Database db;
    std::string out;
    std::string bytes;
};

CsvRig& TheCsvRig() {
    static CsvRig rig;
    return rig;
}

void BM_LorrimCsvExport100000(benchmark::State& state) {
    CsvRig& rig = TheCsvRig();
    for (auto _ : state)
        if (ExportAccountsCsv(rig.db, rig.out) != CsvResult::Ok) return state.SkipWithError("export failed");
}
BENCHMARK(BM_LorrimCsvExport100000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CsvBytesWritten(benchmark::State& state) {
    CsvRig& rig = TheCsvRig();
    // The separate name keeps the reference from overwriting the export.
    for (auto _ : state) rig.WriteBytes(rig.out + ".ref");
}
BENCHMARK(BM_CsvBytesWritten)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSelectAndCsvBytesWritten(benchmark::State& state) {
    CsvRig& rig = TheCsvRig();
    for (auto _ : state) {
        Statement s(rig.db.Handle(), "SELECT * FROM Account ORDER BY rowid");
        std::int64_t sum = 0;
        // Asking for the byte length makes SQLite turn number columns into text, work that a text
        // export needs too. The sum is kept alive below so the reads cannot be optimised away.
        while (s.Step() == SQLITE_ROW)
            for (int i = 0; i < 12; ++i) sum += sqlite3_column_bytes(s.Get(), i);
        benchmark::DoNotOptimize(sum);
        rig.WriteBytes(rig.out + ".ref");
    }
}
BENCHMARK(BM_BareSelectAndCsvBytesWritten)->UseRealTime()->Unit(benchmark::kMillisecond);

// Filling this array runs the registrations before main. The names must match the benchmark
// functions exactly, or the ratio prints as not measured. The last number is the highest ratio
// still within the aim: 30 ms against 10 ms is 3.00x and meets 5.0.
const int registered[] = {
    tkv_bench::RegisterRatio("report walk of 10000 accounts ending in the rewrite / bare prepared inserts",
                             "BM_LorrimWalk10000", "BM_BarePreparedInserts10000", 5.0),
    tkv_bench::RegisterRatio("report rewrite of 10000 accounts / bare prepared inserts", "BM_LorrimRewrite10000",
                             "BM_BarePreparedInserts10000", 1.5),
    tkv_bench::RegisterRatio("CSV export of 10^5 rows / the same bytes written", "BM_LorrimCsvExport100000",
                             "BM_CsvBytesWritten", 100.0),
    tkv_bench::RegisterRatio("CSV export of 10^5 rows / a bare select plus the same bytes written",
                             "BM_LorrimCsvExport100000", "BM_BareSelectAndCsvBytesWritten", 1.5),
};

}  // namespace

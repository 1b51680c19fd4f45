// The manager's Status and Job Queue dialogs, real and offscreen, refreshed by what the machine
// sends: one status-list answer of 1000 and of 8000 distinct statuses until the Status dialog's
// list box shows them all, and 1000 and 8000 jobs arriving as notices of four jobs each until the
// Job Queue dialog lists them all; each against std::sort of the same rows in the same run (the
// dialogs sort nothing: the sort is the yardstick of a pass over the rows).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <OrvelXdr.hpp>

#include "DialogCalls.h"
#include "JobQueueDlg.h"
#include "ListControls.h"
#include "Ratio.h"
#include "StatusDlg.h"
#include "platform/Win.h"

namespace {

// Calls that go nowhere: the dialogs' own work is what is measured.
class NoCalls final : public trellan::DialogCalls {
public:
    // Each request reports success at once and sends no message back, so the only answers a dialog
    // gets are those the benchmarks send to it.
    BOOL SELVANERegisterForNotify(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEUnRegisterForNotify(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANERegisterForEvent(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEUnRegisterForEvent(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANERegisterForAllJobsAttributeChangedEventV1(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEUnregisterForAllJobsAttributeChangedEventV1(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEUnregisterForEventV1(HWND, UINT) override { return TRUE; }
    BOOL SELVANERegisterForServiceEventV1(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEUnregisterForServiceEventV1(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEListJobsV1(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL SELVANEStopJobV1(HWND, UINT, trellan::JobIdPair) override { return TRUE; }
    BOOL SELVANEResumeJobV1(HWND, UINT, trellan::JobIdPair) override { return TRUE; }
    BOOL QSvcDeleteJobV1(HWND, UINT, trellan::JobIdPair) override { return TRUE; }
    BOOL SMListStatuses(HWND, UINT, std::uint32_t) override { return TRUE; }
    BOOL ClientReadShutdownFaults(HWND, UINT) override { return TRUE; }
    BOOL ChangeSystemMode(HWND, UINT, std::uint32_t, std::uint32_t) override { return TRUE; }
    BOOL SMInitiateSysOperation(HWND, UINT, std::uint32_t) override { return TRUE; }
    std::int32_t TKVConnectionType() override { return 2; }
    std::int32_t SELVANEGetConnectionType() override { return 2; }
    BOOL SELVANEPeRetry() override { return TRUE; }
    BOOL SELVANEReInitCommunications() override { return TRUE; }
    BOOL ShowSystemStatusDialog() override { return TRUE; }
    BOOL ShowJobQueueDialog() override { return TRUE; }
    BOOL CloseJobQueueDialog() override { return TRUE; }
};

// An offscreen application with its own suite and runtime folders, made once.
void EnsureApp() {
    // The initialiser runs on the first call only, so both dialog cases can ask for the
    // application in whichever order they run. The platform variable must be set before the
    // constructor, which is when Qt chooses its platform. The object is never deleted and lasts
    // until the process ends.
    static QApplication* app = [] {
        // The suite directory in the bench's folder; the runtime directory is the process's.
        ::setenv("TKV_HOME", tkv_bench::Subdir("dialog-home").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so all
        // three are static rather than locals of the lambda.
        static int argc = 1;
        static char name[] = "tkv_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

using Row = std::array<std::uint32_t, 9>;

// Fixed seed, so the same n gives the same rows in every call: the dialog case and the sort case
// work on equal data. The second column is the index, which keeps the rows distinct.
std::vector<Row> Rows(std::size_t n) {
    std::vector<Row> rows(n);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < n; ++i) {
        // One xorshift step, its three parts sequenced by the commas; a state that is not zero
        // never becomes zero. The first step turns the seed into 723471715, so row 0 is {1, 0,
        // 715, 1, 0, 0, 0, 0, 1}.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        rows[i] = {1, static_cast<std::uint32_t>(i), x % 1000, x % 7, 0, 0, 0, 0, 1};
    }
    return rows;
}

// The answer is built once and sent to a new dialog in each iteration. The list only points into
// entries, so that vector must stay alive and unresized through the loop.
void StatusRefresh(benchmark::State& state, std::size_t n) {
    EnsureApp();
    NoCalls calls;
    std::vector<orvelxdr::StatusEntry> entries(n);
    const std::vector<Row> rows = Rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].statusCode.kind = 1;
        // The row's index goes into the fault code, so no two statuses are equal; the count check
        // after the send relies on that.
        entries[i].statusCode.arm.faultCode = {rows[i][1], rows[i][2], rows[i][3]};
        entries[i].enumValue2 = 1;
    }
    const orvelxdr::StatusList list{static_cast<std::uint32_t>(n), entries.data()};
    for (auto _ : state) {
        // Building and deleting the dialog stay outside the timing, and a new one each time means
        // the list never holds rows of an earlier iteration.
        state.PauseTiming();
        auto* dlg = new trellan::CStatusDlg(calls, 0);
        // Looked up by Qt object name, which has to match the name the dialog gives its list box.
        auto* box = dlg->findChild<trellan::CHorzScrollListBox*>("1018");
        state.ResumeTiming();
        // SendMessage returns only after the dialog has handled the message, so the time covers
        // the handling and the count can be read straight after.
        SendMessage(dlg->Handle(), trellan::StatusLogic::kStatusList, 0, reinterpret_cast<LPARAM>(&list));
        if (box->count() != static_cast<int>(n)) state.SkipWithError("not every status is listed");
        state.PauseTiming();
        delete dlg;
        state.ResumeTiming();
    }
}

void SortStatusRows(benchmark::State& state, std::size_t n) {
    const std::vector<Row> rows = Rows(n);
    for (auto _ : state) {
        // The sort works in place, so each iteration needs a fresh copy; the copying is part of
        // the measured time.
        std::vector<Row> copy = rows;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}

void JobRefresh(benchmark::State& state, std::size_t n) {
    EnsureApp();
    NoCalls calls;
    std::vector<std::array<orvelxdr::JobDataUnion, 2>> entries(n);
    std::vector<orvelxdr::JobData> jobs(n);
    // Job ids run from 1 to n without repeats, so n list entries are expected. Each job points at
    // its own pair of attributes in entries, which is sized beforehand and must not grow
    // afterwards.
    for (std::size_t i = 0; i < n; ++i) {
        entries[i][0].attributeId = 8;
        entries[i][0].arm.jobId = {18, static_cast<std::uint32_t>(i + 1)};
        entries[i][1].attributeId = 13;
        entries[i][1].arm.attr13.kind = 1;
        jobs[i] = {2, entries[i].data()};
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto* dlg = new trellan::CJobQueueDlg(calls, 0);
        state.ResumeTiming();
        for (std::size_t first = 0; first < n; first += 4) {
            orvelxdr::ListJobsXFerData data{};
            // Slices of the one jobs array, not copies: 1000 jobs make 250 messages. The min
            // shortens the last slice when n is not a multiple of four, so 10 jobs would go as 4,
            // 4 and 2. The local data is enough because SendMessage waits for the handler.
            data.items = {static_cast<std::uint32_t>(std::min<std::size_t>(4, n - first)), jobs.data() + first};
            SendMessage(dlg->Handle(), trellan::JobQueueLogic::kJobList, 53, reinterpret_cast<LPARAM>(&data));
        }
        if (dlg->list()->count() != static_cast<int>(n)) state.SkipWithError("not every job is listed");
        state.PauseTiming();
        delete dlg;
        state.ResumeTiming();
    }
}

void SortJobRows(benchmark::State& state, std::size_t n) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows(n);
    std::uint32_t x = 88172645u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // The first half is equal in all pairs, so the pseudo-random second half decides the
        // order.
        rows[i] = {18, x};
    }
    for (auto _ : state) {
        auto copy = rows;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}

// Initialising this constant registers the cases before main runs. The ratios find their cases by
// name, so the strings given to RegisterRatio must match the registered ones, such as
// BM_JobRefresh8000 with BM_SortJobRows8000. Real time is used throughout because the ratios are
// taken from it.
const int registered = [] {
    for (std::size_t n : {1000u, 8000u}) {
        const std::string s = std::to_string(n);
        benchmark::RegisterBenchmark(("BM_StatusRefresh" + s).c_str(), StatusRefresh, n)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_SortStatusRows" + s).c_str(), SortStatusRows, n)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_JobRefresh" + s).c_str(), JobRefresh, n)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_SortJobRows" + s).c_str(), SortJobRows, n)->UseRealTime();
        tkv_bench::RegisterRatio("Status dialog: one answer of " + s + " statuses listed / std::sort of the rows",
                                 "BM_StatusRefresh" + s, "BM_SortStatusRows" + s, 500);
        tkv_bench::RegisterRatio("Job Queue dialog: " + s + " jobs in notices of four listed / std::sort by JobId",
                                 "BM_JobRefresh" + s, "BM_SortJobRows" + s, 500);
    }
    return 0;
}();

}  // namespace

// The Job Queue dialog (106) without widgets: the machine's jobs with their id, type, name and
// state, their details as text, and the job commands Stop, Delete, Resume and Release. A client
// of the manager's own interface: Open registers the dialog's window for the job list
// (category 24) and asks for it; the list arrives in transfers of at most four jobs, each
// adding its jobs (a job already listed is replaced), as messages of that window, lParam the
// decoded record, valid only while it is handled. Close withdraws the registration and tells
// the owner (1229).
//
// The job table keeps a deep copy of every job's attribute entries; the lines and details are
// made from it. The line "<Server Reports No Jobs in Queue>" stands while no job is known and a
// transfer without jobs came; selecting it selects no job.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "DialogCalls.h"

namespace orvelxdr {
struct ListJobsXFerData;
struct JobDataUnion;
}  // namespace orvelxdr

namespace trellan {

// One attribute entry of a job: its id, up to three value words, and for texts (15 and 77) the
// present flag and the text (UTF-8).
struct JobEntry {
    std::uint32_t id = 0;
    std::array<std::uint32_t, 3> words{};
    bool present = false;
    std::string text;
};
using JobRecord = std::vector<JobEntry>;

JobEntry CopyJobEntry(const orvelxdr::JobDataUnion& value);

class JobTable {
public:
    void Clear() {
        jobs_.clear();
        byId_.clear();
    }
    // The job's index after adding: a job whose JobId is listed replaces it.
    std::size_t Add(JobRecord job);
    // None at or above the count.
    const JobRecord* Job(std::size_t index) const { return index < jobs_.size() ? &jobs_[index] : nullptr; }
    std::size_t count() const { return jobs_.size(); }

    // The last entry of the job with the id.
    static const JobEntry* Find(const JobRecord* job, std::uint32_t id);
    static JobIdPair Id(const JobRecord* job);
    static std::string IdText(const JobRecord* job);
    static std::int64_t Type(const JobRecord* job);                                  // -1 when missing
    static std::string Text(const JobRecord* job, std::uint32_t id);                 // 15 and 77
    static std::array<std::int64_t, 3> State(const JobRecord* job);                  // {-1, 0, 0} when missing
    static std::uint32_t Value(const JobRecord* job, std::uint32_t id);              // 78, 100, 104, 106, 107, 206
    static std::pair<std::uint32_t, std::uint32_t> OutputBin(const JobRecord* job);  // module word, bin

private:
    std::vector<JobRecord> jobs_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> byId_;  // jobs with a JobId
};

// The list line of a job: attributes 8, 82, 77 and 13 joined by tabs.
std::string JobLine(const JobRecord& job);
// The twelve "label\tvalue\r\n" lines of a job (none: the empty job).
std::string JobDetailsText(const JobRecord* job);
// LB_SETTABSTOPS values from the header buttons' left edges and the Id button's average width.
std::array<int, 3> JobTabStops(int leftId, int leftType, int leftName, int leftStatus, int averageWidth);

class JobQueueLogic {
public:
    enum : int {
        kDialogId = 106,
        kDetailsDialogId = 107,
        kDetailsEditId = 1001,
        kSmallFontId = 1000,
        kListId = 1023,
        kDetailsId = 1024,
        kHeaderIdId = 1025,
        kHeaderTypeId = 1026,
        kHeaderNameId = 1027,
        kHeaderStatusId = 1028,
        kUpdateId = 1029,
        kCancelId = 2,
    };
    static constexpr UINT kListAnswer = 1124;     // ListJobsReturn
    static constexpr UINT kCommandAnswer = 1126;  // DiagRequestStatus
    static constexpr UINT kJobList = 1127;        // category 24, ListJobsXFerData
    static constexpr UINT kDeleteAnswer = 1128;   // ReturnStatus
    static constexpr UINT kDeleteAnswer2 = 1129;
    static constexpr UINT kClosedToOwner = 1229;
    // Posted to itself: a failure box after the answer returned (wParam: which).
    static constexpr UINT kFailureBox = 1300;
    static constexpr int kCmdStop = 1324, kCmdDelete = 1325, kCmdDetails = 1326, kCmdResume = 1327, kCmdRelease = 1328;
    static constexpr const char* kNoJobs = "<Server Reports No Jobs in Queue>";
    static constexpr const char* kCaption = "Job Queue";

    struct View {
        std::vector<std::string> lines;
        bool placeholder = false;
        bool closing = false;  // Cancel: the window is to go
    };
    // What changed in the lines since the last take: all of them, or the lines at these indices
    // (replaced or appended).
    struct Changes {
        bool all = false;
        std::vector<std::size_t> lines;
    };
    Changes TakeChanges();

    explicit JobQueueLogic(DialogCalls& calls) : calls_(calls) {}

    void Open(HWND window, HWND owner);
    // Asks for the list again (opening, a show, "&Update"); the first list that comes replaces
    // the table and the lines, which stay as they are until then.
    void Update();
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A job command or Details on the list's selection (-1: none). Details returns the text to
    // show; the others return nothing.
    std::optional<std::string> OnCommand(int command, int selection);
    void Cancel() { view_.closing = true; }
    void Close();

    const View& view() const { return view_; }
    const JobTable& table() const { return table_; }

private:
    void OnJobs(const orvelxdr::ListJobsXFerData& list);
    void Fail(int which);
    const JobRecord* Selected(int selection) const;

    DialogCalls& calls_;
    View view_;
    Changes changes_{true, {}};
    JobTable table_;
    HWND window_ = 0;
    HWND owner_ = 0;
    bool open_ = false;
    bool refill_ = false;  // the next list replaces what is shown
};

}  // namespace trellan

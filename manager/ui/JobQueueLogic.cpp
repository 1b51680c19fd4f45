/*
 * Turns the machine's job transfers into a table and display lines, and sends the user's job
 * commands to the client library. OnMessage hands a transfer to OnJobs, which copies a job's
 * entries, adds the job to table_ and writes its line at the same index in view_.lines. That
 * shared index links rows and jobs, except while the placeholder line stands over an empty table.
 * The dialog fetches the differences with TakeChanges. Open comes first, since requests and
 * message boxes use the window it stores.
 */
#include "JobQueueLogic.h"

#include <cstring>

#include <OrvelXdr.hpp>
#include <platform/MessageBox.h>
#include <platform/Win.h>

#include "DialogTables.h"
#include "RemoteSitesFile.h"
#include "TrellanStrings.h"

namespace trellan {
namespace {

constexpr std::uint32_t kCategoryJobList = 24;

// Windows-1252 bytes up to the first NUL, as UTF-8 (the driver's converter of the remote-sites
// files).
std::string FromCp1252(const std::uint8_t* bytes, std::size_t n) {
    const char* text = reinterpret_cast<const char*>(bytes);
    return corbel::ui::Cp1252ToUtf8(std::string(text, strnlen(text, n)));
}

// A null record reads as ~0u, which is neither 0 nor 1, so the answer checks in OnMessage take it
// as a failure.
std::uint32_t FirstWord(LPARAM lParam) { return lParam ? *reinterpret_cast<const std::uint32_t*>(lParam) : ~0u; }

}  // namespace

// Picks the union arm by attribute id and copies the values, because the record is valid only
// while its message is handled. Words without a value stay 0.
JobEntry CopyJobEntry(const orvelxdr::JobDataUnion& v) {
    JobEntry e;
    e.id = v.attributeId;
    switch (v.attributeId) {
        case 2: e.words[0] = v.arm.serviceId; break;
        case 8: e.words = {v.arm.jobId.u32Value, v.arm.jobId.u32Value2, 0}; break;
        case 13:
            e.words[0] = v.arm.attr13.kind;
            if (v.arm.attr13.kind == 3) e.words[1] = v.arm.attr13.arm.enumValue;
            if (v.arm.attr13.kind == 7) e.words[1] = v.arm.attr13.arm.attr13Item.kind;
            break;
        case 15:
        case 77:
            e.words[0] = v.arm.taggedBytes40.tag;
            e.present = v.arm.taggedBytes40.bytes.count > 0;
            if (e.present) e.text = FromCp1252(v.arm.taggedBytes40.bytes.data, v.arm.taggedBytes40.bytes.count);
            break;
        case 78: e.words[0] = v.arm.u16Value; break;
        case 82: e.words[0] = v.arm.enumValue; break;
        case 163:
            // Two 16-bit values share one word, the first in the low half: 2 and 5 become 2 + 5 *
            // 65536 = 327682, which JobDetailsText splits into "2,5" again.
            e.words[0] = static_cast<std::uint32_t>(v.arm.outputId.moduleId.u16Value) |
                         (static_cast<std::uint32_t>(v.arm.outputId.moduleId.u16Value2) << 16);
            e.words[1] = v.arm.outputId.u8Value;
            break;
        case 100:
        case 104:
        case 106:
        case 107:
        case 206: e.words[0] = v.arm.u32Value; break;
        default: e.words[0] = v.arm.u32Value; break;
    }
    return e;
}

// Keeps a listed job's index stable, so its row stays where it is when a new record replaces the
// old one. A job without entry 8 has nothing to match and is appended. Pointers from Job() must
// not be kept across this call, since the vector may move its records.
std::size_t JobTable::Add(JobRecord job) {
    const bool hasId = Find(&job, 8) != nullptr;
    const JobIdPair id = Id(&job);
    if (hasId) {
        // The map gets jobs_.size() before the push, which is the index the new job is about to
        // receive.
        const auto [it, added] = byId_.try_emplace({id.first, id.second}, jobs_.size());
        if (!added) {
            jobs_[it->second] = std::move(job);
            return it->second;
        }
    }
    jobs_.push_back(std::move(job));
    return jobs_.size() - 1;
}

const JobEntry* JobTable::Find(const JobRecord* job, std::uint32_t id) {
    if (!job) return nullptr;
    for (auto it = job->rbegin(); it != job->rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

JobIdPair JobTable::Id(const JobRecord* job) {
    const JobEntry* e = Find(job, 8);
    return e ? JobIdPair{e->words[0], e->words[1]} : JobIdPair{};
}

std::string JobTable::IdText(const JobRecord* job) {
    const JobEntry* e = Find(job, 8);
    return e ? std::to_string(e->words[1]) : std::string();
}

// Widened to 64 bits so that -1 for a missing entry stays apart from 0xFFFFFFFF, which comes out
// as 4294967295.
std::int64_t JobTable::Type(const JobRecord* job) {
    const JobEntry* e = Find(job, 82);
    return e ? static_cast<std::int64_t>(e->words[0]) : -1;
}

std::string JobTable::Text(const JobRecord* job, std::uint32_t id) {
    const JobEntry* e = Find(job, id);
    return e && e->present ? e->text : std::string();
}

std::array<std::int64_t, 3> JobTable::State(const JobRecord* job) {
    const JobEntry* e = Find(job, 13);
    return e ? std::array<std::int64_t, 3>{e->words[0], e->words[1], e->words[2]}
             : std::array<std::int64_t, 3>{-1, 0, 0};
}

std::uint32_t JobTable::Value(const JobRecord* job, std::uint32_t id) {
    const JobEntry* e = Find(job, id);
    return e ? e->words[0] : 0;
}

std::pair<std::uint32_t, std::uint32_t> JobTable::OutputBin(const JobRecord* job) {
    const JobEntry* e = Find(job, 163);
    return e ? std::pair{e->words[0], e->words[1]} : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

std::string JobLine(const JobRecord& job) {
    // Walks the entries forwards and overwrites t, so a later entry wins. For the name, an entry
    // without text clears t, and one with text but a non-zero first word leaves it unchanged.
    const auto text = [&job](std::uint32_t id) {
        std::string t;
        for (const JobEntry& e : job) {
            if (e.id != id) continue;
            switch (id) {
                case 8: t = std::to_string(e.words[1]); break;
                case 13: t = JobStateText(e.words[0]); break;
                case 82: t = JobTypeText(e.words[0]); break;
                case 77:
                    if (!e.present)
                        t.clear();
                    else if (e.words[0] == 0)
                        t = e.text;
                    break;
                default: break;
            }
        }
        return t;
    };
    // A missing field is left empty but its tab is written, so the fields after it stay under
    // their headings.
    return text(8) + "\t" + text(82) + "\t" + text(77) + "\t" + text(13);
}

std::string JobDetailsText(const JobRecord* job) {
    // With no job the getters' defaults still give the twelve lines, with an empty name and zeros
    // for the numbers.
    const auto [module, bin] = JobTable::OutputBin(job);
    const auto line = [](const char* label, const std::string& value) { return label + value + "\r\n"; };
    const auto number = [job](std::uint32_t id) { return std::to_string(JobTable::Value(job, id)); };
    return line("JobName:\t", JobTable::Text(job, 77)) + line("JobId:\t", JobTable::IdText(job)) +
           line("JobType:\t", JobTypeText(JobTable::Type(job))) + line("JobOwner:\t", JobTable::Text(job, 15)) +
           line("JobState:\t", JobStateText(JobTable::State(job)[0])) + line("Copies Completed:\t", number(78)) +
           line("Submitted At:\t", number(104)) + line("Priority:\t", number(100)) +
           line("Original Images:\t", number(106)) + line("OutputImages:\t", number(107)) +
           line("Est. Completion At:\t", number(206)) +
           line("OutputBin:\t",
                std::to_string(module & 0xFFFF) + "," + std::to_string(module >> 16) + " " + std::to_string(bin));
}

std::array<int, 3> JobTabStops(int leftId, int leftType, int leftName, int leftStatus, int averageWidth) {
    if (averageWidth <= 0) averageWidth = 1;
    // Pixels to quarter character widths, rounded down: a header 58 pixels right of Id at width 6
    // gives 58 * 4 / 6 = 38, which the delegate draws at 57.
    return {(leftType - leftId) * 4 / averageWidth, (leftName - leftId) * 4 / averageWidth,
            (leftStatus - leftId) * 4 / averageWidth};
}

void JobQueueLogic::Open(HWND window, HWND owner) {
    window_ = window;
    owner_ = owner;
    open_ = true;
    // Registered before Update asks, so that the transfers answering the request have a window to
    // go to.
    calls_.SELVANERegisterForNotify(window_, kJobList, kCategoryJobList);
    Update();
}

JobQueueLogic::Changes JobQueueLogic::TakeChanges() {
    Changes out;
    std::swap(out, changes_);
    return out;
}

void JobQueueLogic::Update() {
    // What is shown stays until the machine answers: its first list then replaces it.
    refill_ = true;
    calls_.SELVANEListJobsV1(window_, kListAnswer, RequestingService(calls_.TKVConnectionType()));
}

void JobQueueLogic::Close() {
    // The dialog closes from End and again from its destructor; the flag lets one withdrawal and
    // one message to the owner through.
    if (!open_) return;
    open_ = false;
    calls_.SELVANEUnRegisterForNotify(window_, kJobList, kCategoryJobList);
    if (owner_) PostMessage(owner_, kClosedToOwner, 0, 0);
}

void JobQueueLogic::OnJobs(const orvelxdr::ListJobsXFerData& list) {
    // The first transfer after Update clears, the next ones add: for 6 new jobs sent as 4 and 2,
    // the first empties the table and fills rows 0 to 3, the second appends rows 4 and 5.
    if (refill_) {
        refill_ = false;
        table_.Clear();
        view_.lines.clear();
        view_.placeholder = false;
        changes_ = {true, {}};
    }
    // The placeholder fills row 0 without a job behind it, so it goes before rows and table
    // indices are matched up.
    if (view_.placeholder && list.items.count > 0) {
        view_.placeholder = false;
        view_.lines.clear();
        changes_ = {true, {}};
    }
    for (std::uint32_t j = 0; j < list.items.count; ++j) {
        const orvelxdr::JobData& data = list.items.items[j];
        JobRecord job;
        job.reserve(data.count);
        for (std::uint32_t k = 0; k < data.count; ++k) job.push_back(CopyJobEntry(data.items[k]));
        std::string line = JobLine(job);
        const std::size_t index = table_.Add(std::move(job));
        if (index < view_.lines.size())
            view_.lines[index] = std::move(line);
        else
            view_.lines.push_back(std::move(line));
        if (!changes_.all) changes_.lines.push_back(index);
    }
    if (table_.count() == 0 && !view_.placeholder) {
        view_.placeholder = true;
        view_.lines = {kNoJobs};
        changes_ = {true, {}};
    }
}

void JobQueueLogic::Fail(int which) { PostMessage(window_, kFailureBox, static_cast<WPARAM>(which), 0); }

bool JobQueueLogic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kJobList:
            // A transfer still queued when Close ran is dropped here.
            if (open_ && lParam) OnJobs(*reinterpret_cast<const orvelxdr::ListJobsXFerData*>(lParam));
            return true;
        case kListAnswer:
            if (FirstWord(lParam) != 0) Fail(0);
            return true;
        case kCommandAnswer:
            // Command answers report success with 1, the list and delete answers with 0.
            if (FirstWord(lParam) != 1) Fail(1);
            return true;
        case kDeleteAnswer:
        case kDeleteAnswer2:
            if (FirstWord(lParam) != 0) Fail(1);
            return true;
        case kFailureBox:
            MessageBox(window_, wParam == 0 ? LoadString(kStrQueueCommandFailed) : "Job Command Failed", kCaption,
                       MB_OK);
            return true;
        default: return false;
    }
}

const JobRecord* JobQueueLogic::Selected(int selection) const {
    if (selection < 0 || view_.placeholder) return nullptr;
    return table_.Job(static_cast<std::size_t>(selection));
}

std::optional<std::string> JobQueueLogic::OnCommand(int command, int selection) {
    if (command == kCmdDetails || command == kDetailsId) {
        // Without a selection Details falls back to the first job, unlike the commands below,
        // which ask for one.
        const JobRecord* job =
            view_.placeholder ? nullptr : table_.Job(selection < 0 ? 0 : static_cast<std::size_t>(selection));
        return JobDetailsText(job);
    }
    if (command != kCmdStop && command != kCmdDelete && command != kCmdResume && command != kCmdRelease)
        return std::nullopt;
    const JobRecord* job = Selected(selection);
    if (!job) {
        MessageBox(window_, "Please Make a Selection", kCaption, MB_OK);
        return std::nullopt;
    }
    const JobIdPair id = JobTable::Id(job);
    // The rows stay as they are after a command: later transfers update them, and a deleted job
    // leaves the list when an Update refills it.
    switch (command) {
        case kCmdStop: calls_.SELVANEStopJobV1(window_, kCommandAnswer, id); break;
        case kCmdResume:
        case kCmdRelease: calls_.SELVANEResumeJobV1(window_, kCommandAnswer, id); break;
        case kCmdDelete: calls_.QSvcDeleteJobV1(window_, kDeleteAnswer, id); break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace trellan

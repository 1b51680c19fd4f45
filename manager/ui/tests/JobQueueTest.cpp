// The Job Queue and Job Details dialogs: the job table and its lines, transfers of jobs, the
// details text, the job commands and their answers on the recording calls; the widgets
// offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <platform/MessageBox.h>

#include "DialogRecords.h"
#include "JobQueueDlg.h"
#include "JobQueueLogic.h"
#include "ListControls.h"
#include "QzMsgFixture.h"
#include "RecordingDialogCalls.h"

namespace trellan {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;
using Q = JobQueueLogic;

// A job as the machine lists it: id {service, n}, type, name (tag and bytes; no bytes: absent)
// and state.
struct JobSpec {
    // Transfer pairs this with service 7, so job 12 appears as "7 12" in the recorded commands,
    // while the list and the details show only 12.
    std::uint32_t n;
    std::uint32_t type = 0;
    std::string name = {};
    // The default 3 reads "Job Is Processing" in the expected lines.
    std::uint32_t state = 3;
    // With a tag other than 0 the list line leaves the name out, though the details still show it.
    std::uint32_t tag = 0;
};

// Builds the list record a machine would send. The record holds bare pointers into the vectors
// below, so the object has to live until the record is encoded, and a copy would still point into
// the original.
class Transfer {
public:
    // The outer vector gets its full size at the start, and each job's entries are sized before
    // their address is taken, so no later job moves them.
    explicit Transfer(const std::vector<JobSpec>& jobs) : entries_(jobs.size()) {
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            auto& e = entries_[j];
            e.resize(4);
            // Each job has four entries, told apart by attribute id: 8 is the job id, 82 the type,
            // 77 the name and 13 the state.
            e[0].attributeId = 8;
            e[0].arm.jobId = {7, jobs[j].n};
            e[1].attributeId = 82;
            e[1].arm.enumValue = jobs[j].type;
            e[2].attributeId = 77;
            e[2].arm.taggedBytes40.tag = jobs[j].tag;
            names_.emplace_back(jobs[j].name.begin(), jobs[j].name.end());
            // The pointer stays good when names_ grows, because moving an inner vector keeps its
            // buffer.
            e[2].arm.taggedBytes40.bytes = {static_cast<std::uint32_t>(names_.back().size()), names_.back().data()};
            e[3].attributeId = 13;
            // The state travels in the kind of attribute 13, not in a value beside it.
            e[3].arm.attr13.kind = jobs[j].state;
            data_.push_back({static_cast<std::uint32_t>(e.size()), e.data()});
        }
        // Taken after the loop, since data_ may reallocate while jobs are being added.
        record.items = {static_cast<std::uint32_t>(data_.size()), data_.data()};
    }
    orvelxdr::ListJobsXFerData record{};

private:
    std::vector<std::vector<orvelxdr::JobDataUnion>> entries_;
    std::vector<std::vector<std::uint8_t>> names_;
    std::vector<orvelxdr::JobData> data_;
};

// Holds an opened JobQueueLogic whose window feeds it messages, with recorders for its calls and
// message boxes and a window for its owner. Tests send transfers with Jobs and command results
// with Answer, then read view() and table().
class JobQueue : public test::QzMsgSuite {
protected:
    JobQueue() {
        calls_.owns = {window_.handle()};
        logic_.Open(window_.handle(), owner_.handle());
        // Drops the registration and the first list request, so each test sees only its own calls.
        calls_.Take();
    }
    // Sends one transfer through the real coder. SendMessage returns after the handler has run,
    // and the decoded record is freed when this function ends, so the logic has to keep copies of
    // what it lists.
    void Jobs(const std::vector<JobSpec>& jobs) {
        Transfer t(jobs);
        test::Coded<orvelxdr::ListJobsXFerData> coded(orvelxdr::XdrListJobsXFerData, t.record);
        ASSERT_TRUE(coded.ok());
        SendMessage(window_.handle(), Q::kJobList, 53, coded.l());
    }
    void Answer(UINT message, std::uint32_t first) {
        orvelxdr::DiagRequestStatus r{first, 0};
        // The record lives on the stack, so it must be sent and not posted; a posted pointer would
        // outlive it.
        SendMessage(window_.handle(), message, 0, reinterpret_cast<LPARAM>(&r));
        test::Pump();
    }

    platform::RecordingMessageBoxes boxes_;
    test::RecordingDialogCalls calls_;
    test::TargetWindow owner_;
    Q logic_{calls_};
    // Declared last, so it is destroyed before the logic_ its lambda calls.
    testing_platform::FnWindow window_{
        [this](UINT m, WPARAM w, LPARAM l) -> LRESULT { return logic_.OnMessage(m, w, l) ? 1 : 0; }};
};

TEST_F(JobQueue, RegistersAsksForTheListAndWithdrawsOnClose) {
    // With the remote connection the list request ends in 34; the widget test, which does not set
    // it, expects 18.
    calls_.stackConnectionType = kConnectionTypeRemote;
    Q q(calls_);
    q.Open(window_.handle(), owner_.handle());
    // Open has already asked for the list once, hence two ListJobs below.
    q.Update();
    EXPECT_EQ(calls_.Take(), (Calls{"RegisterForNotify own 1127 24", "ListJobs own 1124 34", "ListJobs own 1124 34"}));
    q.Close();
    // The second Close must do nothing: one withdrawal and one message to the owner are expected.
    q.Close();
    EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1127 24"}));
    test::Pump();
    EXPECT_EQ(owner_.received, (std::vector<test::TargetWindow::Message>{{1229, 0, 0}}));
}

TEST_F(JobQueue, TransfersAddTheirJobsAndAListedJobReplacesItsLine) {
    // An empty list shows one placeholder line, which is not a job.
    Jobs({});
    EXPECT_EQ(logic_.view().lines, (Lines{Q::kNoJobs}));
    Jobs({{1}, {2}, {3}, {4}});
    Jobs({{5}, {6, 1, "copy"}});
    ASSERT_EQ(logic_.view().lines.size(), 6u) << "transfers of four and two";
    EXPECT_EQ(logic_.view().lines[5], "6\tCopy\tcopy\tJob Is Processing");
    Jobs({{5}, {6, 1, "copy"}});
    EXPECT_EQ(logic_.view().lines.size(), 6u) << "the same transfer twice adds none";
    // Job 2 keeps its place at index 1 and the count stays 6, as the job id decides what is
    // replaced.
    Jobs({{2, 2, "fax", 7}});
    EXPECT_EQ(logic_.view().lines[1], "2\tFax Send\tfax\tJob Has Completed");
    Jobs({});
    EXPECT_EQ(logic_.view().lines.size(), 6u) << "an empty transfer keeps what is listed";
    // Update keeps what is listed until the machine's list comes, which then replaces it; with no
    // answer nothing is lost.
    logic_.Update();
    EXPECT_EQ(logic_.view().lines.size(), 6u);
    EXPECT_EQ(logic_.table().count(), 6u);
    // The first transfer after Update drops all six old jobs and leaves only its own.
    Jobs({{7}});
    EXPECT_EQ(logic_.view().lines, (Lines{"7\tPrint\t\tJob Is Processing"}));
    EXPECT_EQ(logic_.table().count(), 1u);
    logic_.Update();
    // An empty transfer clears the list only when it follows an Update; the one further up kept
    // all six lines.
    Jobs({});
    EXPECT_EQ(logic_.view().lines, (Lines{Q::kNoJobs}));
    EXPECT_EQ(logic_.table().count(), 0u);
}

TEST_F(JobQueue, LineAndDetailsTexts) {
    // Byte 0x92 is the Windows-1252 right quote and must come out as U+2019. Type 9 and state 8
    // have no text of their own, and the second name carries tag 4.
    Jobs({{9, 9, "name\x92s", 8}, {10, 7, "hidden", 12, 4}});
    EXPECT_EQ(logic_.view().lines,
              (Lines{"9\tUnknown\tname\u2019s\tJob State Unknown", "10\tReport\t\tJob Has Been Held"}));
    EXPECT_EQ(*logic_.OnCommand(Q::kCmdDetails, 1),
              "JobName:\thidden\r\nJobId:\t10\r\nJobType:\tReport\r\nJobOwner:\t\r\nJobState:\tJob Has Been Held\r\n"
              "Copies Completed:\t0\r\nSubmitted At:\t0\r\nPriority:\t0\r\nOriginal Images:\t0\r\nOutputImages:\t0\r\n"
              "Est. Completion At:\t0\r\nOutputBin:\t0,0 0\r\n");
    // The 19 bytes are 9 for the label and tab, 4 for "name", 3 for the quote in UTF-8, 1 for "s"
    // and 2 for the line break.
    EXPECT_EQ(logic_.OnCommand(Q::kDetailsId, -1)->substr(0, 19), "JobName:\tname\u2019s\r\n") << "nothing selected: 0";
    const std::string none =
        "JobName:\t\r\nJobId:\t\r\nJobType:\tUnknown\r\nJobOwner:\t\r\nJobState:\tJob State Unknown\r\n"
        "Copies Completed:\t0\r\nSubmitted At:\t0\r\nPriority:\t0\r\nOriginal Images:\t0\r\nOutputImages:\t0\r\n"
        "Est. Completion At:\t0\r\nOutputBin:\t0,0 0\r\n";
    // Two jobs are listed, so index 2 is the first one past the end; it gives the empty details,
    // not a missing result.
    EXPECT_EQ(*logic_.OnCommand(Q::kCmdDetails, 2), none) << "at the count: no job";
    logic_.Update();
    Jobs({});
    EXPECT_EQ(*logic_.OnCommand(Q::kCmdDetails, 0), none);
}

TEST(JobTable, DetailsOfEveryAttributeAndTheLastEntryOfAnId) {
    // The length given is 5, but the text must stop at the zero byte and read "eng".
    std::uint8_t owner[] = {'e', 'n', 'g', 0, 'x'};
    std::vector<orvelxdr::JobDataUnion> v(12);
    // Sets the entry's id and hands back its value part, so each line below fills in the member
    // that goes with that id.
    const auto set = [&](int i, std::uint32_t id) {
        v[i].attributeId = id;
        return &v[i].arm;
    };
    set(0, 8)->jobId = {3, 44};
    set(1, 82)->enumValue = 1;
    set(2, 15)->taggedBytes40 = {0, {5, owner}};
    set(3, 13)->attr13.kind = 4;
    set(4, 78)->u16Value = 65535;
    set(5, 104)->u32Value = 4294967295u;
    set(6, 100)->u32Value = 5;
    set(7, 106)->u32Value = 6;
    set(8, 107)->u32Value = 7;
    set(9, 206)->u32Value = 8;
    set(10, 163)->outputId = {{2, 3}, 4};
    set(11, 82)->enumValue = 4;  // a later entry of the same id wins
    JobRecord job;
    // The table stores copies made this way, not the entries of the message.
    for (const auto& e : v) job.push_back(CopyJobEntry(e));
    EXPECT_EQ(JobDetailsText(&job),
              "JobName:\t\r\nJobId:\t44\r\nJobType:\tLocal File\r\nJobOwner:\teng\r\nJobState:\tJob Is Paused\r\n"
              "Copies Completed:\t65535\r\nSubmitted At:\t4294967295\r\nPriority:\t5\r\nOriginal Images:\t6\r\n"
              "OutputImages:\t7\r\nEst. Completion At:\t8\r\nOutputBin:\t2,3 4\r\n");
    EXPECT_EQ(JobLine(job), "44\tLocal File\t\tJob Is Paused");
    // The id is the whole pair, service included, although the texts show only 44.
    EXPECT_EQ(JobTable::Id(&job), (JobIdPair{3, 44}));
    // Each stop is the distance from the first heading times 4, divided by the width and rounded
    // down: (50 - 10) * 4 / 7 = 22, 80 * 4 / 7 = 45, 190 * 4 / 7 = 108.
    EXPECT_EQ(JobTabStops(10, 50, 90, 200, 7), (std::array<int, 3>{22, 45, 108}));
    EXPECT_EQ(JobTabStops(0, 4, 8, 12, 0), (std::array<int, 3>{16, 32, 48})) << "no width reads as 1";
}

TEST_F(JobQueue, JobCommandsActOnTheSelectionAndReportFailures) {
    // Both -1 and the placeholder's row 0 count as no selection, so each command shows a box and
    // sends nothing.
    logic_.OnCommand(Q::kCmdStop, -1);
    Jobs({});
    logic_.OnCommand(Q::kCmdDelete, 0);
    EXPECT_EQ(calls_.Take(), Calls{}) << "the placeholder selected is no selection";
    ASSERT_EQ(boxes_.Boxes().size(), 2u);
    EXPECT_EQ(boxes_.Boxes()[1].text, "Please Make a Selection");
    Jobs({{11}, {12}});
    // Row 1 is job 12. Release sends the same ResumeJob call as Resume, and Delete expects its
    // answer on another message.
    for (int command : {Q::kCmdStop, Q::kCmdResume, Q::kCmdRelease, Q::kCmdDelete}) logic_.OnCommand(command, 1);
    EXPECT_EQ(calls_.Take(), (Calls{"StopJob own 1126 7 12", "ResumeJob own 1126 7 12", "ResumeJob own 1126 7 12",
                                    "DeleteJob own 1128 7 12"}));
    // Success is not the same value everywhere: 1 for the stop, resume and release answer, but 0
    // for the delete and list answers.
    const struct {
        UINT message;
        std::uint32_t first;
        const char* box;
    } rows[] = {{Q::kCommandAnswer, 1, nullptr},
                {Q::kCommandAnswer, 0, "Job Command Failed"},
                {Q::kDeleteAnswer, 0, nullptr},
                {Q::kDeleteAnswer, 1, "Job Command Failed"},
                {Q::kDeleteAnswer2, 2, "Job Command Failed"},
                {Q::kListAnswer, 0, nullptr},
                {Q::kListAnswer, 1, "Queue Command Failed"}};
    for (const auto& row : rows) {
        // A new recorder for each row, so its count covers that one answer.
        platform::RecordingMessageBoxes boxes;
        Answer(row.message, row.first);
        ASSERT_EQ(boxes.Boxes().size(), row.box ? 1u : 0u) << row.message << " " << row.first;
        if (row.box) {
            EXPECT_EQ(boxes.Boxes()[0].text, row.box);
        }
    }
}

using test::Child;

TEST_F(JobQueue, WidgetShowsJobsDetailsSmallFontAndScrollBars) {
    // The dialog deletes itself after it is closed, and the QPointer then turns null, which the
    // end of the test checks.
    QPointer<CJobQueueDlg> dlg = new CJobQueueDlg(calls_, owner_.handle());
    calls_.owns = {dlg->Handle()};
    EXPECT_EQ(calls_.Take(), (Calls{"RegisterForNotify own 1127 24", "ListJobs own 1124 18"}));
    dlg->show();
    EXPECT_EQ(calls_.Take(), (Calls{"ListJobs own 1124 18"})) << "each show updates";
    EXPECT_EQ(dlg->objectName(), "106");
    EXPECT_EQ(dlg->windowTitle(), "Job Queue");
    const struct {
        int id;
        const char* text;
    } buttons[] = {{1025, "Id"},      {1026, "Type"},     {1027, "Name"}, {1028, "Job Status"},
                   {1029, "&Update"}, {1024, "&Details"}, {2, "Cancel"}};
    for (const auto& b : buttons) {
        ASSERT_NE(Child<QPushButton>(*dlg, b.id), nullptr) << b.id;
        EXPECT_EQ(Child<QPushButton>(*dlg, b.id)->text(), b.text);
    }
    EXPECT_EQ(Child<QCheckBox>(*dlg, 1000)->text(), "Small Font");
    EXPECT_GT(dlg->tabStops()[0], 0);
    EXPECT_LT(dlg->tabStops()[0], dlg->tabStops()[1]);

    Transfer t({{1}, {2, 1, "copy"}});
    test::Coded<orvelxdr::ListJobsXFerData> coded(orvelxdr::XdrListJobsXFerData, t.record);
    SendMessage(dlg->Handle(), Q::kJobList, 53, coded.l());
    auto* list = Child<CJobListBox>(*dlg, 1023);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), "2\tCopy\tcopy\tJob Is Processing");

    // The list's current row is no choice: with nothing selected, the job commands ask for a
    // selection and send nothing, and Details shows the first job; a selected row is acted on.
    std::string shown;
    // Catches the details text, so no modal dialog opens and blocks the test.
    dlg->runDetails = [&](const std::string& text) { shown = text; };
    calls_.Take();
    list->clearSelection();
    // NoUpdate moves the current row without selecting it, the state the commands must not take
    // for a choice.
    list->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    ASSERT_EQ(list->currentRow(), 1);
    for (int command : {Q::kCmdStop, Q::kCmdDelete, Q::kCmdResume, Q::kCmdRelease}) {
        platform::RecordingMessageBoxes boxes;
        list->onCommand(command);
        ASSERT_EQ(boxes.Boxes().size(), 1u) << command;
        EXPECT_EQ(boxes.Boxes()[0].text, "Please Make a Selection");
    }
    EXPECT_EQ(calls_.Take(), Calls{}) << "a command with nothing selected reached the machine";
    list->onCommand(Q::kCmdDetails);
    // The "\r" in the pattern makes sure the whole id is 1 and not just its first digit.
    EXPECT_NE(shown.find("JobId:\t1\r"), std::string::npos) << "Details with nothing selected: the first job";
    // Without a flag, setCurrentRow also selects the row, so Stop now has a job to act on.
    list->setCurrentRow(1);
    list->onCommand(Q::kCmdStop);
    EXPECT_EQ(calls_.Take(), (Calls{"StopJob own 1126 7 2"}));
    emit list->itemDoubleClicked(list->item(1));
    EXPECT_EQ(shown.substr(0, 14), "JobName:\tcopy\r");
    CJobDetailsDlg details(shown);
    EXPECT_EQ(details.objectName(), "107");
    EXPECT_EQ(details.windowTitle(), "Job Details");
    EXPECT_TRUE(Child<QPlainTextEdit>(details, 1001)->isReadOnly());
    EXPECT_EQ(Child<QPlainTextEdit>(details, 1001)->palette().color(QPalette::Base),
              details.palette().color(QPalette::Window))
        << "the details look editable";
    // Twelve fields give twelve pieces, so the shown text has no empty line after the last one.
    EXPECT_EQ(details.shownText().split('\n').size(), 12);
    EXPECT_EQ(details.shownText().split('\n')[1], "JobId:\t2");

    Child<QCheckBox>(*dlg, 1000)->setChecked(true);
    EXPECT_EQ(list->font().family(), "Arial");
    EXPECT_EQ(list->font().pixelSize(), 10);
    {
        // In the small font too, a line's second field (the type) starts under the "Type" heading.
        list->clearSelection();
        const QImage shot = list->viewport()->grab().toImage();
        const QRect line = list->visualItemRect(list->item(1));
        // Marks every pixel column of the second line that holds something dark; the rows are
        // clamped to the picture, so no pixel outside it is read.
        std::vector<bool> ink(static_cast<std::size_t>(shot.width()), false);
        for (int y = std::max(0, line.top()); y <= std::min(shot.height() - 1, line.bottom()); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 128) ink[static_cast<std::size_t>(x)] = true;
        int second = -1, gap = 0;
        bool seen = false;
        for (int x = 0; x < shot.width() && second < 0; ++x) {
            if (ink[static_cast<std::size_t>(x)]) {
                // The second field starts at the first dark column after at least 6 blank ones.
                // Narrower gaps pass as spaces between letters, and blanks before the first ink do
                // not count because seen is still false.
                if (seen && gap >= 6) second = x;
                seen = true;
                gap = 0;
            } else {
                ++gap;
            }
        }
        auto* type = Child<QPushButton>(*dlg, 1026);
        auto* id = Child<QPushButton>(*dlg, 1025);
        ASSERT_TRUE(type && id);
        // The fields are drawn from the line's left at the headings' distances from the Id heading.
        const int heading = type->mapTo(dlg.data(), QPoint(0, 0)).x() - id->mapTo(dlg.data(), QPoint(0, 0)).x();
        // Accepts a start from 0 to 4 pixels right of the heading's distance; if no second field
        // was found, second is still -1 and the check fails.
        EXPECT_NEAR(second, heading + 2, 2) << "the type stands away from its heading in the small font";
    }
    Child<QCheckBox>(*dlg, 1000)->setChecked(false);
    EXPECT_NE(list->font().pixelSize(), 10);

    const QSize designed = dlg->size();
    dlg->resize(designed.width(), designed.height() / 2);
    EXPECT_TRUE(dlg->verticalBar()->isVisibleTo(dlg));
    EXPECT_NEAR(dlg->verticalBar()->value(), 50, 1);
    // At exactly the designed size the bar must go away again.
    dlg->resize(designed);
    EXPECT_FALSE(dlg->verticalBar()->isVisibleTo(dlg));

    Child<QPushButton>(*dlg, 2)->click();
    EXPECT_EQ(calls_.Take(), (Calls{"UnRegisterForNotify own 1127 24"}));
    // Deferred deletes are delivered by name here, as no event loop runs in the test to do it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    test::Pump();
    // Only the closed dialog tells the owner; the fixture's own logic_ is still open.
    EXPECT_EQ(owner_.received.size(), 1u);
}

}  // namespace
}  // namespace trellan

// Pictures of the Status, Job Queue and Job Details dialogs and of the popup menus of the job
// status bar, the Status dialog and the job list, with data shaped as the Stand Alone simulator
// gives it (its shut-down faults, a job under way), for a reviewer. Never compared; every text
// checked for fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include <cstring>

#include "DialogRecords.h"
#include "JobQueueDlg.h"
#include "JobStatusBar.h"
#include "ListControls.h"
#include "QzMsgFixture.h"
#include "RecordingDialogCalls.h"
#include "Screenshots.h"
#include "StatusDlg.h"

namespace trellan {
namespace {

class MachineDialogPictures : public test::QzMsgSuite {
protected:
    // Right-clicks where (the widget that takes the mouse) at a point and pictures the popup menu
    // that runs, shown at the click as the program shows it. False when none ran.
    static bool PicturePopup(QWidget* where, QPoint at, const std::string& name) {
        bool grabbed = false;
        PopupRunner previous = SetPopupRunner([&](QMenu& menu, const QPoint& global) -> QAction* {
            menu.popup(global);
            test::SaveScreenshot(menu, name);
            EXPECT_TRUE(menu.isVisible()) << name;
            menu.close();
            grabbed = true;
            return nullptr;
        });
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(where->mapToGlobal(at)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(where, &press);
        SetPopupRunner(std::move(previous));
        return grabbed;
    }
    template <class T>
    void Deliver(HWND window, UINT message, XdrCoder coder, const T& value) {
        test::Coded<T> coded(coder, value);
        ASSERT_TRUE(coded.ok());
        SendMessage(window, message, 0, coded.l());
    }
    test::RecordingDialogCalls calls_;
};

TEST_F(MachineDialogPictures, StatusWithFaultsAndItsBarAndTheBarsMenu) {
    CStatusDlg dlg(calls_, 0);
    const HWND w = dlg.Handle();
    const HWND bar = dlg.bar()->Handle();
    std::vector<orvelxdr::StatusEntry> statuses{test::StatusChange(1, {12, 345, 6}, 1).statusEntry,
                                                test::StatusChange(4, {22, 504, 4}, 1, {1, 2}).statusEntry};
    Deliver(w, StatusLogic::kStatusList, orvelxdr::XdrStatusList,
            orvelxdr::StatusList{static_cast<std::uint32_t>(statuses.size()), statuses.data()});
    for (auto [target, message] :
         {std::pair{w, StatusLogic::kJobAttribute}, std::pair{bar, JobStatusBarLogic::kJobAttribute}}) {
        Deliver(target, message, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(13, 3, 9));
        Deliver(target, message, orvelxdr::XdrJobAttChngNotifyParams, test::JobAttribute(192, 2));
    }
    test::ServiceState running(0, 0);
    Deliver(bar, JobStatusBarLogic::kServiceEvent, orvelxdr::XdrBJSStateChangedReport, running.record);
    SendMessage(bar, JobStatusBarLogic::kLinkNotice, 0, 0);
    dlg.OnCommand(StatusLogic::kCmdFaults);
    std::vector<orvelxdr::DiagSDFaultSeq_Item> faults;
    for (std::uint32_t i = 0; i < 20; ++i) faults.push_back({{i, i + 100, 0}, 100 * i, 5 * i + 1000});
    Deliver(w, StatusLogic::kFaults, orvelxdr::XdrDiagSDFaultSeq,
            orvelxdr::DiagSDFaultSeq{static_cast<std::uint32_t>(faults.size()), faults.data()});
    dlg.show();
    auto* faultList = dlg.findChild<CHorzScrollListBox*>("1020");
    EXPECT_EQ(faultList->count(), 20);
    test::SaveScreenshot(dlg, "104-status-faults");
    // Its layout fixes its size; the least width the dialog sets itself holds all the same, and the
    // fault lines show whole without scrolling (each line's text, tabs expanded, and the item's
    // margins).
    EXPECT_GE(dlg.width(), 420);
    const int margins = 2 * (faultList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, faultList) + 1);
    for (const std::string& line : faultList->Lines())
        EXPECT_LE(faultList->fontMetrics()
                          .size(Qt::TextSingleLine | Qt::TextExpandTabs, QString::fromStdString(line))
                          .width() +
                      margins,
                  faultList->viewport()->width())
            << "runs off the list: " << line;

    EXPECT_TRUE(PicturePopup(dlg.bar(), QPoint(5, 5), "59393-bar-menu"));
    EXPECT_TRUE(PicturePopup(&dlg, QPoint(5, 5), "104-status-menu"));  // "Hide Faults" among them
}

TEST_F(MachineDialogPictures, JobQueueWithJobsAndJobDetails) {
    CJobQueueDlg dlg(calls_, 0);
    dlg.show();  // a show asks for the list afresh: the transfers come after it
    std::vector<std::vector<orvelxdr::JobDataUnion>> entries(6);
    std::vector<std::vector<std::uint8_t>> names(6);
    std::vector<orvelxdr::JobData> jobs;
    const char* const kNames[] = {"Quarterly report", "Copy 40 sets", "Fax to office",
                                  "Scan batch",       "Test print",   "Service report"};
    const std::uint32_t kTypes[] = {0, 1, 2, 5, 0, 7};
    const std::uint32_t kStates[] = {3, 1, 2, 4, 5, 12};
    for (std::size_t j = 0; j < 6; ++j) {
        auto& e = entries[j];
        e.resize(5);
        e[0].attributeId = 8;
        e[0].arm.jobId = {18, static_cast<std::uint32_t>(101 + j)};
        e[1].attributeId = 82;
        e[1].arm.enumValue = kTypes[j];
        names[j].assign(kNames[j], kNames[j] + std::strlen(kNames[j]));
        e[2].attributeId = 77;
        e[2].arm.taggedBytes40 = {0, {static_cast<std::uint32_t>(names[j].size()), names[j].data()}};
        e[3].attributeId = 13;
        e[3].arm.attr13.kind = kStates[j];
        e[4].attributeId = 78;
        e[4].arm.u16Value = static_cast<std::uint16_t>(j * 3);
        jobs.push_back({static_cast<std::uint32_t>(e.size()), e.data()});
    }
    for (std::size_t first : {0u, 4u}) {
        orvelxdr::ListJobsXFerData data{};
        data.items = {static_cast<std::uint32_t>(first == 0 ? 4 : 2), jobs.data() + first};
        Deliver(dlg.Handle(), JobQueueLogic::kJobList, orvelxdr::XdrListJobsXFerData, data);
    }
    dlg.list()->setCurrentRow(1);
    EXPECT_EQ(dlg.list()->count(), 6);
    test::SaveScreenshot(dlg, "106-job-queue");
    const QPoint second = dlg.list()->visualItemRect(dlg.list()->item(1)).center();
    EXPECT_TRUE(PicturePopup(dlg.list()->viewport(), second, "106-job-list-menu"));

    std::string text;
    dlg.runDetails = [&](const std::string& t) { text = t; };
    dlg.OnCommand(JobQueueLogic::kCmdDetails);
    CJobDetailsDlg details(text);
    details.show();
    test::SaveScreenshot(details, "107-job-details");
}

}  // namespace
}  // namespace trellan

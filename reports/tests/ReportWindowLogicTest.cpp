// The report window as logic: the zoom's steps and bounds, the page stepping, and Save as PDF and
// Print against a recording window (the names written, the boxes shown).
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "LorrimTexts.h"
#include "ReportWindowLogic.h"
#include "platform/MessageBox.h"

namespace lorrim::test {
namespace {

// Runs ReportWindowLogic without a Qt window. The recording window keeps the last state rendered,
// gives canned answers where a dialog would ask, and logs what would be written or printed. A test
// sets those answers first, because the logic asks for them inside the handler call, then calls a
// handler and reads the recorded state, names and print count. The save tests add recording
// message boxes, so a question or an error is answered and counted without blocking.
class RecordingWindow : public ReportWindowUi {
public:
    void Render(const ReportWindowState& s) override { state = s; }
    std::optional<std::string> ChoosePdfName() override { return chosen; }
    std::optional<PrintTarget> RunPrintDialog() override { return target; }
    void PrintToPrinter() override { ++printed; }
    PdfWrite WritePdf(const std::string& path, bool printRange) override {
        // The suffix folds the flag into the logged name, so one string comparison checks both the
        // path and whether the page range was to be applied.
        written.push_back(path + (printRange ? " (print range)" : ""));
        return result;
    }
    ReportWindowState state;
    std::optional<std::string> chosen;
    std::optional<PrintTarget> target;
    PdfWrite result = PdfWrite::Ok;
    std::vector<std::string> written;
    int printed = 0;
};

TEST(ReportWindowLogic, ZoomsInBoundedStepsAndStepsThroughThePages) {
    RecordingWindow ui;
    ReportWindowLogic logic(ui);
    logic.OnFitWidth();
    EXPECT_EQ(ui.state.zoom, ZoomMode::FitWidth);
    EXPECT_TRUE(ui.state.canZoomIn && ui.state.canZoomOut);
    logic.OnZoomIn(0.8);  // from the factor the fit gave
    EXPECT_EQ(ui.state.zoom, ZoomMode::Custom);
    EXPECT_DOUBLE_EQ(ui.state.factor, 0.8 * kZoomStep);
    // A step from 7.9 has to land on kMaxZoom exactly, not past it, and reaching the bound turns
    // zooming in off.
    logic.OnZoomIn(7.9);
    EXPECT_DOUBLE_EQ(ui.state.factor, kMaxZoom);
    EXPECT_FALSE(ui.state.canZoomIn);
    EXPECT_TRUE(ui.state.canZoomOut);
    logic.OnZoomOut(0.13);
    EXPECT_DOUBLE_EQ(ui.state.factor, kMinZoom);
    EXPECT_FALSE(ui.state.canZoomOut);
    // A fit mode enables both zoom directions again, although the factor was just at its minimum.
    logic.OnFitPage();
    EXPECT_EQ(ui.state.zoom, ZoomMode::FitPage);
    EXPECT_TRUE(ui.state.canZoomIn && ui.state.canZoomOut);

    struct Step {
        const char* what;
        void (ReportWindowLogic::*step)();
        int page;
        bool previous, next;
        const char* text;
    };
    logic.OnPages(1, 3);
    // The rows share one logic object, so each starts on the page the row before left: from 1 the
    // pages go 2, 3, 3, 2, 1, 1.
    const Step steps[] = {
        {"next", &ReportWindowLogic::OnNext, 2, true, true, "Page 2 of 3"},
        {"next to the last", &ReportWindowLogic::OnNext, 3, true, false, "Page 3 of 3"},
        {"past the last", &ReportWindowLogic::OnNext, 3, true, false, "Page 3 of 3"},
        {"previous", &ReportWindowLogic::OnPrevious, 2, true, true, "Page 2 of 3"},
        {"to the first", &ReportWindowLogic::OnPrevious, 1, false, true, "Page 1 of 3"},
        {"before the first", &ReportWindowLogic::OnPrevious, 1, false, true, "Page 1 of 3"},
    };
    for (const Step& s : steps) {
        (logic.*s.step)();
        EXPECT_EQ(ui.state.page, s.page) << s.what;
        EXPECT_EQ(ui.state.canPrevious, s.previous) << s.what;
        EXPECT_EQ(ui.state.canNext, s.next) << s.what;
        EXPECT_EQ(ui.state.pageText, s.text) << s.what;
    }
    // Page 5 of a report that now has 2 pages is pulled back to page 2.
    logic.OnPages(5, 2);
    EXPECT_EQ(ui.state.pageText, "Page 2 of 2") << "a shorter report after a new layout";
    // With no pages the text is empty rather than "Page 0 of 0", and both directions are off.
    logic.OnPages(0, 0);
    EXPECT_EQ(ui.state.page, 0);
    EXPECT_EQ(ui.state.pageText, "");
    EXPECT_FALSE(ui.state.canPrevious || ui.state.canNext);
}

TEST(ReportWindowLogic, PdfNamesEndInPdf) {
    // The ending counts with its dot and in either case: "pdf" alone still gets ".pdf",
    // "Report.PDF" stays, and "x.pdf.txt" is completed because its last ending differs.
    const std::pair<const char*, const char*> cases[] = {
        {"report", "report.pdf"}, {"report.pdf", "report.pdf"}, {"Report.PDF", "Report.PDF"},
        {"a.b", "a.b.pdf"},       {"pdf", "pdf.pdf"},           {"/tmp/x.pdf.txt", "/tmp/x.pdf.txt.pdf"},
    };
    for (const auto& [name, completed] : cases) EXPECT_EQ(CompletedPdfName(name), completed) << name;
}

class ReportWindowSave : public ReportSuite {
protected:
    RecordingWindow ui;
    // Built from ui, so ui must be declared before it: members are initialised in declaration
    // order.
    ReportWindowLogic logic{ui};
    platform::RecordingMessageBoxes boxes;
};

TEST_F(ReportWindowSave, SaveAsPdfAndPrintWriteThroughTheWindowAndTellAFailure) {
    const std::string dir = suite_.root();
    struct Case {
        const char* what;
        std::optional<std::string> chosen;
        PdfWrite result;
        std::vector<std::string> written;
        std::string box;
    };
    // An absent name and an empty one both end the save silently. The two failures log the
    // completed name, which shows that the write was tried before the box appeared.
    const Case cases[] = {
        {"cancelled", std::nullopt, PdfWrite::Ok, {}, ""},
        {"no name", std::string(), PdfWrite::Ok, {}, ""},
        {"completed", dir + "/r", PdfWrite::Ok, {dir + "/r.pdf"}, ""},
        {"cannot open",
         dir + "/no/r",
         PdfWrite::OpenFailed,
         {dir + "/no/r.pdf"},
         std::string(text::kErrorOpening) + " " + dir + "/no/r.pdf"},
        {"cannot write",
         dir + "/r.pdf",
         PdfWrite::WriteFailed,
         {dir + "/r.pdf"},
         std::string(text::kPdfWriteError) + " " + dir + "/r.pdf"},
    };
    for (const Case& c : cases) {
        ui.written.clear();
        // The recorded boxes pile up over the cases, so each case compares with the count before
        // it.
        const std::size_t before = boxes.Boxes().size();
        ui.chosen = c.chosen;
        ui.result = c.result;
        logic.OnSavePdf();
        EXPECT_EQ(ui.written, c.written) << c.what;
        const auto shown = boxes.Boxes();
        if (c.box.empty()) {
            EXPECT_EQ(shown.size(), before) << c.what;
        } else {
            ASSERT_EQ(shown.size(), before + 1) << c.what;
            EXPECT_EQ(shown.back().text, c.box);
            EXPECT_EQ(shown.back().caption, text::kAppTitle);
        }
    }

    // The save-as dialog asked about "old", not about "old.pdf": the tool asks before replacing it.
    Write(dir + "/old.pdf", "kept");
    ui.result = PdfWrite::Ok;
    ui.chosen = dir + "/old";
    // Cancel comes first and must write nothing. The question returns for OK because old.pdf is
    // still there: the recording window logs a write without touching the disk.
    for (const int answer : {IDCANCEL, IDOK}) {
        ui.written.clear();
        boxes.Answer(answer);
        logic.OnSavePdf();
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().text, text::kOverwrite);
        EXPECT_EQ(ui.written, answer == IDOK ? std::vector<std::string>{dir + "/old.pdf"} : std::vector<std::string>{});
    }

    // Print: to a printer, or to a PDF file through the same writer, named as the dialog gave it.
    const std::size_t before = boxes.Boxes().size();
    ui.written.clear();
    // A cancelled print dialog must do nothing, so the count of 1 below comes from the second call
    // alone.
    ui.target = std::nullopt;
    logic.OnPrint();
    ui.target = PrintTarget{false, ""};
    logic.OnPrint();
    EXPECT_EQ(ui.printed, 1);
    // The name stays "printed" without ".pdf", unlike in Save as PDF, and the write carries the
    // print range.
    ui.target = PrintTarget{true, dir + "/printed"};
    logic.OnPrint();
    EXPECT_EQ(ui.printed, 1);
    EXPECT_EQ(ui.written, std::vector<std::string>{dir + "/printed (print range)"});
    EXPECT_EQ(boxes.Boxes().size(), before);
}

}  // namespace
}  // namespace lorrim::test

/*
 * Keeps the report window's view state and carries out its save and print actions through ui_. The
 * zoom and page handlers change state_ and finish in Update, which derives the button flags and
 * page text and hands the whole state to Render. Saving and printing to a PDF file share Write,
 * which tells the user about a failure.
 */
#include "ReportWindowLogic.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "LorrimTexts.h"
#include "platform/MessageBox.h"

namespace lorrim {

// Compares the ending without regard to case: "Report.PDF" stays as it is, while "a.txt" becomes
// "a.txt.pdf".
std::string CompletedPdfName(const std::string& name) {
    if (name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".pdf") return name;
    }
    return name + ".pdf";
}

void ReportWindowLogic::OnFitWidth() {
    state_.zoom = ZoomMode::FitWidth;
    Update();
}

void ReportWindowLogic::OnFitPage() {
    state_.zoom = ZoomMode::FitPage;
    Update();
}

// Steps from the factor passed in, because state_.factor is not updated in the fit modes.
void ReportWindowLogic::OnZoomIn(double shown) { Zoom(shown * kZoomStep); }

void ReportWindowLogic::OnZoomOut(double shown) { Zoom(shown / kZoomStep); }

void ReportWindowLogic::Zoom(double factor) {
    state_.zoom = ZoomMode::Custom;
    // A factor clamped to a limit equals it exactly, so Update turns off the step in that
    // direction.
    state_.factor = std::clamp(factor, kMinZoom, kMaxZoom);
    Update();
}

void ReportWindowLogic::OnPages(int current, int count) {
    state_.pageCount = std::max(count, 0);
    // Page 0 stands for no pages, and testing the count first keeps clamp from getting an upper
    // bound below 1. With 5 pages, a current page of 7 becomes 5.
    state_.page = state_.pageCount ? std::clamp(current, 1, state_.pageCount) : 0;
    Update();
}

void ReportWindowLogic::OnPrevious() {
    if (state_.page > 1) --state_.page;
    Update();
}

void ReportWindowLogic::OnNext() {
    if (state_.page < state_.pageCount) ++state_.page;
    Update();
}

void ReportWindowLogic::Update() {
    // In a fit mode the window decides the factor; both steps stay open from there.
    const bool custom = state_.zoom == ZoomMode::Custom;
    state_.canZoomIn = !custom || state_.factor < kMaxZoom;
    state_.canZoomOut = !custom || state_.factor > kMinZoom;
    state_.canPrevious = state_.page > 1;
    // Without pages both flags are false, as page and pageCount are 0.
    state_.canNext = state_.page < state_.pageCount;
    state_.pageText = state_.pageCount
                          ? "Page " + std::to_string(state_.page) + " of " + std::to_string(state_.pageCount)
                          : std::string();
    ui_.Render(state_);
}

void ReportWindowLogic::OnSavePdf() {
    const std::optional<std::string> name = ui_.ChoosePdfName();
    if (!name || name->empty()) return;
    const std::string path = CompletedPdfName(*name);
    // The save-as dialog asked about the name as chosen, not about the completed one.
    struct stat st {};
    // Asks only when the name was completed: "report" prompts if "report.pdf" exists, but a chosen
    // "report.pdf" is written without a second question.
    if (path != *name && ::stat(path.c_str(), &st) == 0 &&
        MessageBox(0, text::kOverwrite, text::kAppTitle, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    Write(path, false);
}

void ReportWindowLogic::OnPrint() {
    const std::optional<PrintTarget> target = ui_.RunPrintDialog();
    if (!target) return;
    if (target->toPdfFile)
        Write(target->path, true);
    else
        ui_.PrintToPrinter();
}

void ReportWindowLogic::Write(const std::string& path, bool printRange) {
    std::string text;
    // Success returns here, so only the failures reach the message box.
    switch (ui_.WritePdf(path, printRange)) {
        case PdfWrite::Ok: return;
        case PdfWrite::OpenFailed: text = std::string(text::kErrorOpening) + " " + path; break;
        case PdfWrite::WriteFailed: text = std::string(text::kPdfWriteError) + " " + path; break;
    }
    MessageBox(0, text.c_str(), text::kAppTitle, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace lorrim

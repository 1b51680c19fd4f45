#pragma once
// The report window's logic, without widgets: the zoom (fit width, fit page, in and out in
// bounded steps), the page stepping and its "Page n of m" text, Print and Save as PDF. A PDF
// name without ".pdf" gets it; a PDF that cannot be written is told in a box; every PDF, the
// one Print writes to a file among them, goes through the window's PDF writer (a private file).
#include <optional>
#include <string>

#include "PrintEngine.h"

namespace lorrim {

enum class ZoomMode { FitWidth, FitPage, Custom };

// What the window shows. The factor counts only in Custom mode (1 is the page's real size).
struct ReportWindowState {
    ZoomMode zoom = ZoomMode::FitWidth;
    double factor = 1.0;
    int page = 0;  // 1-based; 0 while the report has no pages
    int pageCount = 0;
    bool canZoomIn = true;
    bool canZoomOut = true;
    bool canPrevious = false;
    bool canNext = false;
    std::string pageText;
};

// Where the print dialog sends the report.
struct PrintTarget {
    bool toPdfFile = false;
    std::string path;  // the PDF file when toPdfFile
};

class ReportWindowUi {
public:
    virtual ~ReportWindowUi() = default;
    virtual void Render(const ReportWindowState& state) = 0;
    // The name chosen in the save-as dialog; none when cancelled.
    virtual std::optional<std::string> ChoosePdfName() = 0;
    // The print dialog; none when cancelled.
    virtual std::optional<PrintTarget> RunPrintDialog() = 0;
    virtual void PrintToPrinter() = 0;
    // The report as PDF, in the page layout chosen in Print Setup; printRange: only the pages
    // the print dialog chose.
    virtual PdfWrite WritePdf(const std::string& path, bool printRange) = 0;
};

inline constexpr double kZoomStep = 1.25;
inline constexpr double kMinZoom = 0.125;
inline constexpr double kMaxZoom = 8.0;

// A PDF file name: the name with ".pdf" appended unless it already ends so (any case).
std::string CompletedPdfName(const std::string& name);

class ReportWindowLogic {
public:
    explicit ReportWindowLogic(ReportWindowUi& ui) : ui_(ui) {}

    const ReportWindowState& State() const { return state_; }

    void OnFitWidth();
    void OnFitPage();
    // shown: the factor the window shows now (in a fit mode, the one the fit gave).
    void OnZoomIn(double shown);
    void OnZoomOut(double shown);
    // The preview was laid out again (pages) or scrolled (current page).
    void OnPages(int current, int count);
    void OnPrevious();
    void OnNext();

    void OnSavePdf();
    void OnPrint();

private:
    void Zoom(double factor);
    void Update();
    // Writes the PDF; a failure is told.
    void Write(const std::string& path, bool printRange);

    ReportWindowUi& ui_;
    ReportWindowState state_;
};

}  // namespace lorrim

#pragma once
// The print engine: the report tool's operations on it (Open, Close, PrintToWindow with the
// engine's argument list and 16-bit codes) over a report engine of our own in Qt PrintSupport.
// PrintToWindow reads a template, the report database (read-only), lays the report out as a
// document and hands it to the report window that the tool's windows install (a print preview
// with zoom, page stepping, Print and Save as PDF); it returns without waiting for the window.
// Every operation resets the last error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

class QFont;
class QPageLayout;
class QPageRanges;
class QPrinter;
class QRect;
class QString;
class QWidget;
class QTextDocument;

namespace lorrim {

// The engine as the report tool's view uses it.
class PrintEngineApi {
public:
    virtual ~PrintEngineApi() = default;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual std::uint16_t PrintToWindow(const char* reportFile, int toDefaultPrinter, int toWindow, const char* title,
                                        int left, int top, int width, int height, std::uint32_t style, HWND parent) = 0;
};

// The text the engineer sees for an engine code.
std::string EngineErrorText(std::uint16_t code);

// How a PDF could not be written.
enum class PdfWrite { Ok, OpenFailed, WriteFailed };

// Writes a report document as PDF in a page layout, the pages in ranges (empty: all): into a
// private temporary file (0600) beside path, renamed over path once whole, so a failed write
// leaves an earlier file as it was.
PdfWrite WritePdf(const QTextDocument& document, const QPageLayout& layout, int resolution, const QPageRanges& ranges,
                  const std::string& path);

// The widths of a report's table columns, in the document's pixels: a template gives a column's
// width in characters of the report's font (a digit's advance), and a column is never narrower
// than its caption in the table's bold heading, whole.
int ColumnPixels(const QFont& font, int characters, const std::string& caption);

class CPrintEngine : public PrintEngineApi {
public:
    // Answers whether a Qt GUI application runs; tests replace it.
    using GuiCheck = std::function<bool()>;
    // Opens the window that shows one report: it adopts the document, takes the title and the
    // geometry, previews on the printer and is shown; null when it cannot be made.
    using WindowMaker = std::function<QWidget*(std::shared_ptr<QPrinter> printer, QTextDocument* document,
                                               const QString& title, const QRect& geometry)>;

    CPrintEngine();
    ~CPrintEngine() override;

    bool Open() override;   // only when closed
    void Close() override;  // only when open; closes every window the engine opened
    // A report into a window; 519 when no window maker is installed.
    std::uint16_t PrintToWindow(const char* reportFile, int toDefaultPrinter, int toWindow, const char* title, int left,
                                int top, int width, int height, std::uint32_t style, HWND parent) override;
    bool IsClosed() const { return closed_; }
    int LastError() const { return lastError_; }
    // The page setup dialog on the engine's printer; the open windows preview the new layout.
    void PageSetup(QWidget* parent);
    // The printer of the previews, Print and Save as PDF: the layout chosen in Print Setup.
    QPrinter& Printer();

    void SetGuiCheck(GuiCheck check) { guiCheck_ = std::move(check); }
    void SetWindowMaker(WindowMaker maker) { windowMaker_ = std::move(maker); }

    // The windows still open, and each one's report document.
    std::vector<QWidget*> Windows() const;
    static QTextDocument* DocumentOf(QWidget* window);

private:
    bool closed_ = true;
    int lastError_ = 0;
    std::vector<void*> jobs_;  // print jobs: never filled by this tool
    GuiCheck guiCheck_;
    WindowMaker windowMaker_;
    std::shared_ptr<QPrinter> printer_;
    struct OpenWindows;
    std::unique_ptr<OpenWindows> windows_;
};

}  // namespace lorrim

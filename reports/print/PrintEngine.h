#pragma once
// The print engine: the report tool's operations on it (Open, Close, PrintToWindow with the
// engine's argument list and 16-bit codes) over a report engine of our own in Qt PrintSupport.
// PrintToWindow reads a template, the report database (read-only) and shows the report in a
// top-level print-preview window with Print and Save as PDF actions; it returns without waiting
// for the window. Every operation resets the last error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

class QPrinter;
class QWidget;
class QTextDocument;

namespace lorrim {

// The engine as the report tool's view uses it.
class PrintEngineApi {
public:
    virtual ~PrintEngineApi() = default;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual std::uint16_t PrintToWindow(const char* reportFile, int toDefaultPrinter, int toWindow,
                                        const char* title, int left, int top, int width, int height,
                                        std::uint32_t style, HWND parent) = 0;
};

// The text the engineer sees for an engine code.
std::string EngineErrorText(std::uint16_t code);

class CPrintEngine : public PrintEngineApi {
public:
    // Answers whether a Qt GUI application runs; tests replace it.
    using GuiCheck = std::function<bool()>;
    // Chooses the PDF file name for Save as PDF; empty: cancelled.
    using PdfChooser = std::function<std::string(QWidget* parent)>;

    CPrintEngine();
    ~CPrintEngine() override;

    bool Open() override;  // only when closed
    void Close() override;  // only when open; closes every window the engine opened
    std::uint16_t PrintToWindow(const char* reportFile, int toDefaultPrinter, int toWindow, const char* title,
                                int left, int top, int width, int height, std::uint32_t style,
                                HWND parent) override;
    bool IsClosed() const { return closed_; }
    int LastError() const { return lastError_; }
    // The page setup dialog on the engine's printer.
    void PageSetup(QWidget* parent);

    void SetGuiCheck(GuiCheck check) { guiCheck_ = std::move(check); }
    void SetPdfChooser(PdfChooser chooser) { pdfChooser_ = std::move(chooser); }

    // The windows still open, and each one's report document (for Save as PDF and the tests).
    std::vector<QWidget*> Windows() const;
    static QTextDocument* DocumentOf(QWidget* window);
    // Writes a window's report as PDF (0600); false when it cannot be written.
    static bool SavePdf(QWidget* window, const std::string& path);

private:
    bool closed_ = true;
    int lastError_ = 0;
    std::vector<void*> jobs_;  // print jobs: never filled by this tool
    GuiCheck guiCheck_;
    PdfChooser pdfChooser_;
    std::unique_ptr<QPrinter> printer_;
    struct OpenWindows;
    std::unique_ptr<OpenWindows> windows_;
};

}  // namespace lorrim

#pragma once
// The report window: a thin widget over ReportWindowLogic. Qt PrintSupport's preview widget
// ("ReportPreview") on the engine's printer, opened at the page's width so that the report reads
// at once, and a tool bar: fit width, fit page, zoom in and out, previous and next page with the
// page's number, Print and Save as PDF (actions found by object name). The save-as and print
// dialogs are seams that tests replace.
#include <QPageRanges>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ReportWindowLogic.h"

class QAction;
class QLabel;
class QPrintPreviewWidget;
class QPrinter;
class QTextDocument;

namespace lorrim {

class ReportWindow : public QWidget, public ReportWindowUi {
public:
    // The file name chosen for Save as PDF; none when cancelled.
    using PdfChooser = std::function<std::optional<std::string>(QWidget* parent)>;
    // The print dialog on the printer; true when it was accepted.
    using PrintDialogRunner = std::function<bool(QPrinter& printer, QWidget* parent)>;

    // Adopts document.
    ReportWindow(std::shared_ptr<QPrinter> printer, QTextDocument* document, const QString& title);
    ~ReportWindow() override;
    // The engine's window maker: a window, deleted when closed, at geometry and shown.
    static QWidget* Open(std::shared_ptr<QPrinter> printer, QTextDocument* document, const QString& title,
                         const QRect& geometry);

    ReportWindowLogic& Logic() { return logic_; }
    QPrintPreviewWidget* Preview() const { return preview_; }
    void SetPdfChooser(PdfChooser chooser) { pdfChooser_ = std::move(chooser); }
    void SetPrintDialog(PrintDialogRunner runner) { printDialog_ = std::move(runner); }

    void Render(const ReportWindowState& state) override;
    std::optional<std::string> ChoosePdfName() override;
    std::optional<PrintTarget> RunPrintDialog() override;
    void PrintToPrinter() override;
    PdfWrite WritePdf(const std::string& path, bool printRange) override;

private:
    void Changed();

    std::shared_ptr<QPrinter> printer_;
    QTextDocument* document_;
    ReportWindowLogic logic_;
    QPrintPreviewWidget* preview_;
    QLabel* page_;
    QAction* fitWidth_;
    QAction* fitPage_;
    QAction* zoomIn_;
    QAction* zoomOut_;
    QAction* previous_;
    QAction* next_;
    PdfChooser pdfChooser_;
    PrintDialogRunner printDialog_;
    QPageRanges printRanges_;  // the pages the print dialog chose
    bool rendering_ = false;
};

}  // namespace lorrim

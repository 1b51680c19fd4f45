/*
 * Shows a text document in a print preview and passes the tool bar's clicks to logic_, which works
 * through the ReportWindowUi methods implemented here. Control runs in a circle: an action or a
 * preview signal goes to the logic, and a state comes in through Render, which writes it to the
 * widgets. Preview, print and PDF share document_ and printer_, so the pages chosen for printing
 * are kept apart in printRanges_. RunPrintDialog fills that field and has to run before
 * PrintToPrinter, or before WritePdf with printRange set.
 */
#include "ReportWindow.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QPageRanges>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace lorrim {

// logic_ receives *this before any widget exists, and Render uses pointers that only the body
// sets. The logic must therefore not call back until the body has made the widgets.
ReportWindow::ReportWindow(std::shared_ptr<QPrinter> printer, QTextDocument* document, const QString& title)
    : printer_(std::move(printer)), document_(document), logic_(*this) {
    setObjectName("ReportWindow");
    setWindowTitle(title);
    document_->setParent(this);
    auto* bar = new QToolBar(this);
    bar->setObjectName("ReportToolBar");
    auto add = [this, bar](const char* text, const char* name) {
        QAction* action = bar->addAction(QString::fromUtf8(text));
        action->setObjectName(name);
        return action;
    };
    fitWidth_ = add("Fit Width", "FitWidthAction");
    fitPage_ = add("Fit Page", "FitPageAction");
    zoomIn_ = add("Zoom In", "ZoomInAction");
    zoomOut_ = add("Zoom Out", "ZoomOutAction");
    fitWidth_->setCheckable(true);
    fitPage_->setCheckable(true);
    zoomIn_->setShortcut(QKeySequence::ZoomIn);
    zoomOut_->setShortcut(QKeySequence::ZoomOut);
    bar->addSeparator();
    previous_ = add("Previous", "PreviousPageAction");
    page_ = new QLabel(this);
    page_->setObjectName("PageNumber");
    bar->addWidget(page_);
    next_ = add("Next", "NextPageAction");
    bar->addSeparator();
    QAction* print = add("Print", "PrintAction");
    print->setShortcut(QKeySequence::Print);
    QAction* pdf = add("Save as PDF", "SavePdfAction");

    // The preview takes a bare pointer and does not own the printer; printer_ holds the window's
    // share of it.
    preview_ = new QPrintPreviewWidget(printer_.get(), this);
    preview_->setObjectName("ReportPreview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(preview_);

    // The preview asks for its pages through this signal, and the document draws them on the
    // printer passed in. Whatever page range that printer carries would limit the preview too.
    QObject::connect(preview_, &QPrintPreviewWidget::paintRequested, this,
                     [this](QPrinter* p) { document_->print(p); });
    // This signal also fires for changes that Render itself makes to the preview; Changed drops
    // those.
    QObject::connect(preview_, &QPrintPreviewWidget::previewChanged, this, [this] { Changed(); });
    QObject::connect(fitWidth_, &QAction::triggered, this, [this] { logic_.OnFitWidth(); });
    QObject::connect(fitPage_, &QAction::triggered, this, [this] { logic_.OnFitPage(); });
    // The factor is read at the click, not taken from an earlier state: in the fit modes the
    // preview works it out from the window's size, and a step has to start from what is on the
    // screen.
    QObject::connect(zoomIn_, &QAction::triggered, this, [this] { logic_.OnZoomIn(preview_->zoomFactor()); });
    QObject::connect(zoomOut_, &QAction::triggered, this, [this] { logic_.OnZoomOut(preview_->zoomFactor()); });
    QObject::connect(previous_, &QAction::triggered, this, [this] { logic_.OnPrevious(); });
    QObject::connect(next_, &QAction::triggered, this, [this] { logic_.OnNext(); });
    QObject::connect(print, &QAction::triggered, this, [this] { logic_.OnPrint(); });
    QObject::connect(pdf, &QAction::triggered, this, [this] { logic_.OnSavePdf(); });

    // The default suffix is added only when the user types none: "report" comes back as
    // "report.pdf".
    pdfChooser_ = [](QWidget* parent) -> std::optional<std::string> {
        QFileDialog dialog(parent, "Save as PDF");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter("PDF Files (*.pdf)");
        dialog.setDefaultSuffix("pdf");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    };
    // The dialog works on the printer itself, so what the user accepts is already set in printer_
    // when this returns true.
    printDialog_ = [](QPrinter& p, QWidget* parent) {
        QPrintDialog dialog(&p, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    // Stands last because it may lead to Render, which needs every widget above.
    logic_.OnFitWidth();
}

ReportWindow::~ReportWindow() = default;

// The window has no parent and deletes itself on closing, so the caller must neither delete the
// result nor use it after that.
QWidget* ReportWindow::Open(std::shared_ptr<QPrinter> printer, QTextDocument* document, const QString& title,
                            const QRect& geometry) {
    auto* window = new ReportWindow(std::move(printer), document, title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The engine's left and top place the whole window, its title bar and frame included, as a
    // window's position does where the engine comes from; the size is the report's area. Placed
    // by its client area instead, the title bar of a window at 0, 0 lies above the screen.
    window->resize(geometry.size());
    window->move(geometry.topLeft());
    window->show();
    return window;
}

// Without the flag, a signal raised in the middle of Render would hand the logic a half-applied
// state and could start a second Render inside the first.
void ReportWindow::Changed() {
    if (!rendering_) logic_.OnPages(preview_->currentPage(), preview_->pageCount());
}

// Each preview setting is compared before it is set, so rendering an unchanged state causes no new
// layout.
void ReportWindow::Render(const ReportWindowState& state) {
    rendering_ = true;
    switch (state.zoom) {
        case ZoomMode::FitWidth:
            if (preview_->zoomMode() != QPrintPreviewWidget::FitToWidth) preview_->fitToWidth();
            break;
        case ZoomMode::FitPage:
            if (preview_->zoomMode() != QPrintPreviewWidget::FitInView) preview_->fitInView();
            break;
        // The tolerance absorbs rounding: a shown 1.25 that differs from the state's 1.25 by 1e-12
        // is left alone, while 1.25 against 1.5 is set.
        case ZoomMode::Custom:
            if (preview_->zoomMode() != QPrintPreviewWidget::CustomZoom ||
                std::abs(preview_->zoomFactor() - state.factor) > 1e-9)
                preview_->setZoomFactor(state.factor);
            break;
    }
    // A click flips a checkable action's mark by itself, so both marks are rewritten from the
    // state. setChecked does not emit triggered, the signal connected above, so this does not call
    // the logic again.
    fitWidth_->setChecked(state.zoom == ZoomMode::FitWidth);
    fitPage_->setChecked(state.zoom == ZoomMode::FitPage);
    zoomIn_->setEnabled(state.canZoomIn);
    zoomOut_->setEnabled(state.canZoomOut);
    previous_->setEnabled(state.canPrevious);
    next_->setEnabled(state.canNext);
    // Pages count from 1; a state with page 0 leaves the preview where it is.
    if (state.page > 0 && preview_->currentPage() != state.page) preview_->setCurrentPage(state.page);
    page_->setText(QString::fromStdString(state.pageText));
    rendering_ = false;
}

std::optional<std::string> ReportWindow::ChoosePdfName() { return pdfChooser_ ? pdfChooser_(this) : std::nullopt; }

// A cancelled dialog returns before printRanges_ is touched, so the ranges of the last accepted
// one stay. If pages 2 to 3 are chosen, printRanges_ keeps 2 to 3 and the printer goes back to all
// pages.
std::optional<PrintTarget> ReportWindow::RunPrintDialog() {
    if (!printDialog_ || !printDialog_(*printer_, this)) return std::nullopt;
    // The pages chosen count for this print only: the preview, laid out again in the layout that
    // the dialog's properties may have changed, goes on showing every page.
    printRanges_ = printer_->pageRanges();
    printer_->setPageRanges(QPageRanges());
    preview_->updatePreview();
    PrintTarget target;
    // Read after the dialog, where the user may have switched the output to a PDF file; the caller
    // then gets the path.
    if (printer_->outputFormat() == QPrinter::PdfFormat) {
        target.toPdfFile = true;
        target.path = printer_->outputFileName().toStdString();
    }
    return target;
}

// The chosen ranges are on the printer only for this one job; left there, they would cut the pages
// out of the next preview.
void ReportWindow::PrintToPrinter() {
    printer_->setPageRanges(printRanges_);
    document_->print(printer_.get());
    printer_->setPageRanges(QPageRanges());
}

// The qualified name is needed: inside the class, plain WritePdf finds this method and hides the
// free function. Layout and resolution come from the printer, so changes made in the print dialog
// reach the PDF as well.
PdfWrite ReportWindow::WritePdf(const std::string& path, bool printRange) {
    return lorrim::WritePdf(*document_, printer_->pageLayout(), printer_->resolution(),
                            printRange ? printRanges_ : QPageRanges(), path);
}

}  // namespace lorrim

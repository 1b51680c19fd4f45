// The report tool's Qt parts offscreen: the print engine's codes, its report document, the
// report window (zoom, pages, Print and Save as PDF) and the real Save Report dialog.
#include <sys/stat.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <QWidget>

#include "platform/qt/WindowFit.h"
#include "Fixtures.h"
#include "LorrimTexts.h"
#include "LorrimWindows.h"
#include "PrintEngine.h"
#include "ReportFiles.h"
#include "ReportWindow.h"
#include "platform/MessageBox.h"
#include "platform/registry.h"
#include "qt_app.h"
#include "TestProcesses.h"

namespace lorrim::test {
namespace {

// Runs the real print engine, report window and Save Report dialog against a temporary database.
// Report tests write accounts into the tables, open the engine and print to a window; the checks
// then read the text document, the preview's size on screen, or the PDF files read back from disk.
// Dialogs that block in their own event loop are driven by callbacks queued before they open, and
// those callbacks must also close them. The engine has to be open before it prints, and closing it
// takes its windows with it.
class PrintEngineTest : public ReportSuite {
protected:
    PrintEngineTest() {
        tkvtest::EnsureApp();
        // The templates come from the data directory unless the suite directory has its own.
        setenv("TKV_DATA_DIR", TKV_REPORT_DATA_DIR, 1);
        // An engine without a window maker answers 519, as the windowless engine in the first test
        // shows.
        engine.SetWindowMaker(&ReportWindow::Open);
    }
    // The turn of the event loop lets work queued by closing the windows run while the engine
    // still exists.
    ~PrintEngineTest() override {
        engine.Close();
        QApplication::processEvents();
    }
    // The defaults ask for the administration report in a window. Passing 1 for the printer, or 0
    // for the window, makes the engine answer 999.
    std::uint16_t Print(const char* file = text::kAdminTemplate, int toPrinter = 0, int toWindow = 1) {
        return engine.PrintToWindow(file, toPrinter, toWindow, text::kAdminTitle, 0, 0, 640, 480, 0, 0);
    }
    CPrintEngine engine;
};

TEST_F(PrintEngineTest, AnswersTheEngineCodes) {
    EXPECT_EQ(Print(), 512) << "not open";
    EXPECT_EQ(engine.LastError(), 512);
    ASSERT_TRUE(engine.Open());
    // The second Open is refused, yet the last error stays 0, so a caller must look at the
    // returned value.
    EXPECT_FALSE(engine.Open()) << "only when closed";
    EXPECT_EQ(engine.LastError(), 0);
    const std::string key = DataSourceKey(kDataSourceName);
    const std::string junk = suite_.home() + "/junk.db";
    // This file exists but holds no database, which separates code 533 from the 537 given for a
    // path that leads nowhere.
    Write(junk, std::string(2048, 'j'));
    // The column names a statement instead of a field. The template is found but refused with 525,
    // while an absent one gives 504.
    Write(suite_.home() + "/BAD.RPT", "[Report]\nTitle=x\nColumn1=DROP TABLE Account|x|8\n");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* file;
        int toPrinter, toWindow;
        std::uint16_t code;
    };
    // The order matters: a DBQ value set by one row stays in the registry for the rows after it,
    // and the last row puts the real database back so that the report can open.
    const Case cases[] = {
        {"the printer", [] {}, text::kAdminTemplate, 1, 1, 999},
        {"no window", [] {}, text::kAdminTemplate, 0, 0, 999},
        {"missing template", [] {}, "NONE.RPT", 0, 1, 504},
        {"bad template", [] {}, "BAD.RPT", 0, 1, 525},
        {"no DBQ", [&] { platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz, nullptr); },
         text::kAdminTemplate, 0, 1, 537},
        {"no file",
         [&] { platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz, "/nonexistent/x.db"); },
         text::kAdminTemplate, 0, 1, 537},
        {"not a database",
         [&] { platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz, junk.c_str()); },
         text::kUsageTemplate, 0, 1, 533},
        {"success",
         [&] { platform::RegistrySetValue(platform::kCurrentUser, key, "DBQ", platform::kRegSz, dbPath_.c_str()); },
         text::kUsageTemplate, 0, 1, 0},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(Print(c.file, c.toPrinter, c.toWindow), c.code) << c.what;
        EXPECT_EQ(engine.LastError(), c.code) << c.what;
    }
    // Of the eight rows just the last one succeeded, so a second window here would mean that a
    // failed print left one behind.
    ASSERT_EQ(engine.Windows().size(), 1u);
    engine.Close();
    QApplication::processEvents();
    EXPECT_TRUE(engine.Windows().empty()) << "Close closes the engine's windows";
    EXPECT_EQ(Print(), 512);

    // When the check reports no GUI, Open itself fails, before any report is asked for.
    CPrintEngine headless;
    headless.SetGuiCheck([] { return false; });
    EXPECT_FALSE(headless.Open());

    CPrintEngine windowless;
    ASSERT_TRUE(windowless.Open());
    EXPECT_EQ(windowless.PrintToWindow(text::kUsageTemplate, 0, 1, text::kUsageTitle, 0, 0, 640, 480, 0, 0), 519)
        << "no report window installed";
}

TEST_F(PrintEngineTest, TheReportHoldsTheHeaderAndTheRowsInOrderAndSavesAsAPrivatePdf) {
    Database db;
    CHeader header;
    header.serialNumber.Set("XT1234567");
    header.resetTime = DateTime{1999, 1, 5, 9, 4, 5};
    // The accounts go in as 9, then 3, and must come out in that order, not sorted by number. The
    // PIN "<b>" has to appear as typed, not be taken as markup, and the counts 7 and 2 make "Total
    // 9".
    ASSERT_TRUE(RewriteReportTables(
        db, {MakeAccount(9, 1, "9999", 50, 7, true, false, true), MakeAccount(3, 0, "<b>", 0, 2, false, false, false)},
        header));
    ASSERT_TRUE(engine.Open());
    ASSERT_EQ(Print(), 0);
    ASSERT_EQ(engine.Windows().size(), 1u);
    QWidget* window = engine.Windows()[0];
    EXPECT_EQ(window->windowTitle().toStdString(), text::kAdminTitle);
    EXPECT_EQ(window->geometry().size(), QSize(640, 480));
    QTextDocument* doc = CPrintEngine::DocumentOf(window);
    ASSERT_NE(doc, nullptr);
    const std::string plain = doc->toPlainText().toStdString();
    const std::vector<std::string> inOrder = {"Electronic Countrell Administration Report",
                                              "XT1234567",
                                              "1/05/99",
                                              "9:04:05 AM",
                                              "Top Stop",
                                              "General Account",
                                              "9999",
                                              "User Account",
                                              "<b>",
                                              "Total 9"};
    // Each search starts behind the previous hit, so a text that is present but out of order fails
    // too.
    std::size_t at = 0;
    for (const std::string& s : inOrder) {
        const std::size_t found = plain.find(s, at);
        ASSERT_NE(found, std::string::npos) << s << " in\n" << plain;
        at = found + s.size();
    }
    ASSERT_NE(window->findChild<QPrintPreviewWidget*>("ReportPreview"), nullptr);
    auto* reportWindow = dynamic_cast<ReportWindow*>(window);
    ASSERT_NE(reportWindow, nullptr);
    const std::string pdf = suite_.root() + "/report.pdf";
    EXPECT_EQ(reportWindow->WritePdf(pdf, false), PdfWrite::Ok);
    EXPECT_GT(Read(pdf).size(), 100u);
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(Read(pdf).rfind("%PDF", 0), 0u);
    EXPECT_EQ(Mode(pdf), 0600u);
}

// A picture of a window for a reviewer, in screenshots/ of the build tree; never compared.
void Picture(QWidget& window, const char* name) {
    // Pending layout and paint events run first, or the picture could show the window before it
    // has settled.
    QApplication::processEvents();
    const QString dir = QStringLiteral(TKV_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    window.grab().save(dir + "/lorrim-" + name + ".png");
}

// A report window over a database of count accounts, opened as the view opens it.
class ReportWindowTest : public PrintEngineTest {
protected:
    // Rewrites the tables, opens the engine if needed and prints. The result is null when the
    // engine answers a code other than 0 or the window is of another type, so callers assert on it
    // before use.
    ReportWindow* Open(int count, const char* file = text::kAdminTemplate) {
        Database db;
        CHeader header;
        header.serialNumber.Set("XT1234567");
        header.resetTime = DateTime{1999, 1, 5, 9, 4, 5};
        std::deque<CAccount> accounts;
        // Account i has the count i, and the two flags taken from i % 2 and i % 3 give a pattern
        // that repeats every six accounts.
        for (int i = 1; i <= count; ++i)
            accounts.push_back(
                MakeAccount(static_cast<std::uint16_t>(i), 0, "123456789012", 100, i, i % 2, i % 3, false));
        EXPECT_TRUE(RewriteReportTables(db, accounts, header));
        // Open fails on an engine that is already open, so a second report in the same test skips
        // it.
        if (engine.IsClosed()) {
            EXPECT_TRUE(engine.Open());
        }
        if (engine.PrintToWindow(file, 0, 1, text::kAdminTitle, 0, 0, 640, 480, 0, 0) != 0) return nullptr;
        QApplication::processEvents();
        // The newest window is the last one; windows from earlier calls may still be open before
        // it.
        return dynamic_cast<ReportWindow*>(engine.Windows().back());
    }
    // Finds the action by its object name, so renaming an action in the window breaks these tests.
    static QAction* Act(QWidget* w, const char* name) {
        QAction* a = w->findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // The first page's size on screen, in pixels.
    static QSizeF PageOnScreen(QPrintPreviewWidget* preview) {
        // A zoom or a new layout may still be queued, and measuring before it has run would give
        // the old size.
        QApplication::processEvents();
        auto* view = preview->findChild<QGraphicsView*>();
        if (!view || !view->scene()) return {};
        QRectF first;
        // The pages are the scene's items without a parent, and the scene's list order is no
        // guide, so the one with the smallest top is taken as the first.
        for (QGraphicsItem* item : view->scene()->items())
            if (!item->parentItem() && (first.isNull() || item->sceneBoundingRect().top() < first.top()))
                first = item->sceneBoundingRect();
        // Mapping from the scene to the view applies the zoom, which turns the page's own size
        // into pixels.
        return view->mapFromScene(first).boundingRect().size();
    }
    // The first page's MediaBox in a PDF file, in points.
    static QSizeF MediaBox(const std::string& path) {
        // Latin-1 maps each byte to one character, so the binary parts of the file cannot upset
        // the search.
        const QString pdf = QString::fromLatin1(QByteArray::fromStdString(Read(path)));
        const QRegularExpression box(R"(/MediaBox\s*\[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\])");
        const QRegularExpressionMatch m = box.match(pdf);
        if (!m.hasMatch()) return {};
        // The box holds two corners, so the size is a difference: [0 0 595 842] gives 595 by 842.
        return {m.captured(3).toDouble() - m.captured(1).toDouble(),
                m.captured(4).toDouble() - m.captured(2).toDouble()};
    }
    // The pages of a PDF file.
    static int PdfPages(const std::string& path) {
        const QString pdf = QString::fromLatin1(QByteArray::fromStdString(Read(path)));
        // The lookahead leaves out "/Type /Pages", the node of the page tree, which would
        // otherwise be counted as one more page.
        return static_cast<int>(pdf.count(QRegularExpression(R"(/Type\s*/Page(?!s))")));
    }
    // Print with the print dialog sending the report to a PDF file (pages: from, to; 0: all).
    static void PrintToFile(ReportWindow* window, const std::string& path, int from = 0, int to = 0) {
        // The window keeps this function after the call returns, so path and range are captured by
        // value.
        window->SetPrintDialog([path, from, to](QPrinter& printer, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(path));
            printer.setFromTo(from, to);
            return true;
        });
        Act(window, "PrintAction")->trigger();
    }
    static void SaveAs(ReportWindow* window, std::optional<std::string> name) {
        // The chooser stays installed until the next call replaces it. The trigger runs its
        // handler directly, so the file can be checked as soon as this returns.
        window->SetPdfChooser([name](QWidget*) { return name; });
        Act(window, "SavePdfAction")->trigger();
    }
};

TEST_F(ReportWindowTest, OpensAtThePagesWidthZoomsAndStepsThroughThePages) {
    ReportWindow* window = Open(150);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry().size(), QSize(640, 480));
    QPrintPreviewWidget* preview = window->Preview();
    const int viewWidth = preview->width();
    Picture(*window, "report-window-fit-width");
    const QSizeF opened = PageOnScreen(preview);
    // For a preview 640 pixels wide the page must take at least 544.
    EXPECT_GE(opened.width(), 0.85 * viewWidth) << "the page opens filling the window's width";
    // Readable: the report's font at least 8 pixels on screen (its point size on a page of the
    // page's width in points).
    const QSizeF paper = engine.Printer().pageLayout().fullRect(QPageLayout::Point).size();
    // Points times pixels per point: a 10 point font on a page 595 points wide, drawn 544 pixels
    // wide, comes to about 9.1 pixels.
    const double fontPixels =
        CPrintEngine::DocumentOf(window)->defaultFont().pointSizeF() * opened.width() / paper.width();
    EXPECT_GE(fontPixels, 8.0);

    Act(window, "FitPageAction")->trigger();
    const QSizeF whole = PageOnScreen(preview);
    Picture(*window, "report-window-fit-page");
    EXPECT_LT(whole.width(), opened.width());
    EXPECT_LE(whole.height(), preview->height()) << "the whole page in the window";
    // The two fit actions show the mode in force, so checking one has to clear the other.
    EXPECT_TRUE(Act(window, "FitPageAction")->isChecked());
    EXPECT_FALSE(Act(window, "FitWidthAction")->isChecked());

    Act(window, "ZoomInAction")->trigger();
    const QSizeF in = PageOnScreen(preview);
    EXPECT_NEAR(in.width() / whole.width(), kZoomStep, 0.05);
    // Two steps out after one step in end one step below the fitted page, hence the ratio 1 /
    // kZoomStep.
    Act(window, "ZoomOutAction")->trigger();
    Act(window, "ZoomOutAction")->trigger();
    EXPECT_NEAR(PageOnScreen(preview).width() / whole.width(), 1 / kZoomStep, 0.05);
    // The limit of 40 ends the loop even if the action were never disabled; the next line then
    // fails instead of the test hanging.
    for (int i = 0; i < 40 && Act(window, "ZoomInAction")->isEnabled(); ++i) Act(window, "ZoomInAction")->trigger();
    EXPECT_FALSE(Act(window, "ZoomInAction")->isEnabled()) << "zoom in stops at its bound";
    EXPECT_NEAR(preview->zoomFactor(), kMaxZoom, 1e-6);
    Act(window, "FitWidthAction")->trigger();
    EXPECT_NEAR(PageOnScreen(preview).width(), opened.width(), 2);

    const int pages = preview->pageCount();
    ASSERT_GE(pages, 2) << "150 accounts take more than a page";
    auto* label = window->findChild<QLabel*>("PageNumber");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString("Page 1 of %1").arg(pages));
    EXPECT_FALSE(Act(window, "PreviousPageAction")->isEnabled());
    Act(window, "NextPageAction")->trigger();
    EXPECT_EQ(preview->currentPage(), 2);
    EXPECT_EQ(label->text(), QString("Page 2 of %1").arg(pages));
    EXPECT_TRUE(Act(window, "PreviousPageAction")->isEnabled());
    // These are more triggers than pages left: with 4 pages, two of them go from page 2 to page 4
    // and the other two meet a disabled action, which does nothing.
    for (int i = 0; i < pages; ++i) Act(window, "NextPageAction")->trigger();
    EXPECT_EQ(preview->currentPage(), pages);
    EXPECT_FALSE(Act(window, "NextPageAction")->isEnabled());
    Act(window, "PreviousPageAction")->trigger();
    EXPECT_EQ(preview->currentPage(), pages - 1);
}

TEST_F(ReportWindowTest, SaveAsPdfCompletesTheNameAndEveryPdfTheToolWritesIsPrivate) {
    platform::RecordingMessageBoxes boxes;
    ReportWindow* window = Open(60);
    ASSERT_NE(window, nullptr);
    // Under this mask a file created with the usual 0666 gets 0644, so the 0600 expected below has
    // to come from the tool and not from the environment.
    const mode_t umask = ::umask(022);
    const std::string dir = suite_.root();
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string written;
    };
    const Case cases[] = {
        {"a name without .pdf", [&] { SaveAs(window, dir + "/plain"); }, dir + "/plain.pdf"},
        {"a name with .pdf", [&] { SaveAs(window, dir + "/named.pdf"); }, dir + "/named.pdf"},
        {"another case", [&] { SaveAs(window, dir + "/upper.PDF"); }, dir + "/upper.PDF"},
        {"another extension", [&] { SaveAs(window, dir + "/dotted.txt"); }, dir + "/dotted.txt.pdf"},
        {"over an earlier file",
         [&] {
             // The earlier file is readable by others, so writing over it must also tighten its
             // mode. Its full name was chosen, so no overwrite question may appear; the check for
             // boxes at the end covers that.
             Write(dir + "/old.pdf", "old");
             ::chmod((dir + "/old.pdf").c_str(), 0644);
             SaveAs(window, dir + "/old.pdf");
         },
         dir + "/old.pdf"},
        {"Print to a PDF file", [&] { PrintToFile(window, dir + "/printed.pdf"); }, dir + "/printed.pdf"},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(Read(c.written).rfind("%PDF", 0), 0u) << c.what;
        EXPECT_EQ(Mode(c.written), 0600u) << c.what;
    }
    ::umask(umask);
    // A cancelled chooser must raise no box either.
    SaveAs(window, std::nullopt);
    ASSERT_GE(window->Preview()->pageCount(), 2);
    EXPECT_EQ(PdfPages(dir + "/plain.pdf"), window->Preview()->pageCount());
    // From 2 to 2 is a single page. The range must not stick to the printer: the save and the
    // preview that follow are checked for every page.
    PrintToFile(window, dir + "/second.pdf", 2, 2);
    EXPECT_EQ(PdfPages(dir + "/second.pdf"), 1) << "Print to a file keeps the pages chosen";
    SaveAs(window, dir + "/all.pdf");
    EXPECT_EQ(PdfPages(dir + "/all.pdf"), PdfPages(dir + "/plain.pdf")) << "Save as PDF saves every page";
    EXPECT_EQ(window->Preview()->pageCount(), PdfPages(dir + "/plain.pdf")) << "the preview shows every page";
    for (const auto& box : boxes.Boxes()) ADD_FAILURE() << box.text;
    struct stat st {};
    // The completed name must be the one file made, with no empty file left under "plain".
    EXPECT_NE(::stat((dir + "/plain").c_str(), &st), 0) << "nothing under the name as typed";
}

// The text of each page of a PDF file, as pdftotext (poppler, not Qt) reads it.
std::vector<std::string> PdfPageTexts(const std::string& pdf) {
    const std::string out = pdf + ".txt";
    // The tool runs with nothing but PATH in its environment, and -layout keeps the columns side
    // by side as on the page.
    testing_platform::SpawnedProcess tool({TKV_PDFTOTEXT, "-layout", pdf, out}, {"PATH=/usr/bin:/bin"},
                                          testing_platform::SpawnFiles{});
    EXPECT_EQ(tool.WaitExit(std::chrono::seconds(30)), 0) << "pdftotext " << pdf;
    std::vector<std::string> pages;
    std::string text = tkvtest::TempSuite::Read(out);
    // A form feed ends each page: "A\fB\f" gives "A" and "B", and the loop stops at the end of the
    // text without adding an empty page. A last page without its form feed is still taken.
    for (std::size_t at = 0, ff; at < text.size(); at = ff + 1) {
        ff = text.find('\f', at);
        if (ff == std::string::npos) ff = text.size();
        pages.push_back(text.substr(at, ff - at));
    }
    return pages;
}

// A report of several pages has its column captions at the top of every page, saved as PDF and
// printed.
TEST_F(ReportWindowTest, EveryPageHasTheColumnCaptions) {
    for (const char* file : {text::kAdminTemplate, text::kUsageTemplate}) {
        SCOPED_TRACE(file);
        ReportWindow* window = Open(150, file);
        ASSERT_NE(window, nullptr);
        const std::string saved = suite_.root() + "/captions.pdf", printed = suite_.root() + "/printed.pdf";
        ASSERT_EQ(window->WritePdf(saved, false), PdfWrite::Ok);
        PrintToFile(window, printed);
        // The comparison is made on std::string because two char pointers would compare addresses,
        // not text.
        const std::vector<std::string> captions =
            file == std::string(text::kAdminTemplate)
                ? std::vector<std::string>{"Type", "PIN", "Top Stop", "Current Count", "ZNA", "KOSA", "General"}
                : std::vector<std::string>{"Type", "Current Count"};
        for (const std::string& pdf : {saved, printed}) {
            const std::vector<std::string> pages = PdfPageTexts(pdf);
            // Three pages guarantee one in the middle, which neither the start nor the end of the
            // report could supply with captions.
            ASSERT_GE(pages.size(), 3u) << pdf << ": 150 accounts take more than two pages";
            // The count from the extracted text and the count from the PDF's page objects must
            // agree, or a page would go unchecked below.
            EXPECT_EQ(static_cast<int>(pages.size()), PdfPages(pdf));
            for (std::size_t page = 0; page < pages.size(); ++page) {
                // Each caption once, in the page's first table line.
                const std::string first = pages[page].substr(0, pages[page].find("User Account"));
                for (const std::string& caption : captions)
                    EXPECT_NE(first.find(caption), std::string::npos)
                        << pdf << " page " << page + 1 << " has no caption \"" << caption << "\" above its rows:\n"
                        << pages[page].substr(0, 400);
            }
        }
        // Closes this template's window, so the next round opens the engine and its report afresh.
        engine.Close();
    }
}

TEST_F(ReportWindowTest, APdfThatCannotBeWrittenIsToldInABox) {
    platform::RecordingMessageBoxes boxes;
    ReportWindow* window = Open(3);
    ASSERT_NE(window, nullptr);
    // An ordinary file stands where the second path needs a directory. Both failures come from the
    // path itself, so they occur even for a user whom file permissions do not stop.
    Write(suite_.root() + "/file", "x");
    const std::string missing = suite_.root() + "/missing/report";
    const std::string underFile = suite_.root() + "/file/report.pdf";
    SaveAs(window, missing);
    PrintToFile(window, underFile);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    // The box names the file as completed, with ".pdf", and not as the chooser returned it.
    EXPECT_EQ(boxes.Boxes()[0].text, std::string(text::kErrorOpening) + " " + missing + ".pdf");
    EXPECT_EQ(boxes.Boxes()[1].text, std::string(text::kErrorOpening) + " " + underFile);
    EXPECT_EQ(boxes.Boxes()[0].caption, text::kAppTitle);
    // The failed write must leave the file that blocked the path as it was.
    EXPECT_EQ(Read(suite_.root() + "/file"), "x");
}

TEST_F(ReportWindowTest, ThePageLayoutChosenInPrintSetupShapesThePreviewAndEveryPdf) {
    ReportWindow* window = Open(3);
    ASSERT_NE(window, nullptr);
    const std::string portrait = suite_.root() + "/portrait.pdf";
    SaveAs(window, portrait);
    const QSizeF upright = MediaBox(portrait);
    EXPECT_GT(upright.height(), upright.width()) << "portrait until Print Setup says otherwise";
    const QSizeF uprightOnScreen = PageOnScreen(window->Preview());
    EXPECT_GT(uprightOnScreen.height(), uprightOnScreen.width());

    // Print Setup as the engineer uses it: the real page setup dialog, Landscape, OK.
    bool chosen = false;
    // Queued before PageSetup because that call blocks: the timer fires inside the dialog's own
    // event loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        auto* landscape = dialog->findChild<QRadioButton*>("landscape");
        if (landscape) {
            landscape->click();
            chosen = true;
        }
        // Accepted even when the button was not found, so that the dialog closes and the test
        // fails on chosen instead of hanging.
        if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the first callback found no dialog to close, this one rejects it after 30 seconds and
    // PageSetup can return.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    watchdog.start(30000);
    engine.PageSetup(nullptr);
    watchdog.stop();
    ASSERT_TRUE(chosen) << "the page setup dialog offers Landscape";

    const std::string saved = suite_.root() + "/landscape.pdf";
    // The window was opened before the layout changed, so this shows that a save takes the current
    // layout, not the one at opening.
    SaveAs(window, saved);
    const QSizeF wide = MediaBox(saved);
    EXPECT_GT(wide.width(), wide.height()) << "Save as PDF keeps the layout of Print Setup";
    // It is the same paper turned: the landscape width is the portrait height, within a point for
    // rounding.
    EXPECT_NEAR(wide.width(), upright.height(), 1);
    const std::string printed = suite_.root() + "/printed.pdf";
    PrintToFile(window, printed);
    const QSizeF printedBox = MediaBox(printed);
    EXPECT_GT(printedBox.width(), printedBox.height());
    // The preview has to follow without the report being opened again.
    const QSizeF onScreen = PageOnScreen(window->Preview());
    EXPECT_GT(onScreen.width(), onScreen.height()) << "the open preview shows the new layout";
    Picture(*window, "report-window-landscape");
}

// Every line of each heading cell of a report's table: one line each, in layout.
std::vector<std::string> WrappedHeadings(QTextDocument& document) {
    // A document is laid out on demand, and before that its blocks have no lines to count.
    document.size();  // lays the document out
    std::vector<std::string> wrapped;
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        for (int c = 0; c < table->columns(); ++c) {
            // Row 0 of a report's table holds the headings.
            const QTextTableCell cell = table->cellAt(0, c);
            // A cell can hold several blocks, and next() would run on into the following cell, so
            // the cell's last position bounds the loop. A heading is returned when one of its
            // blocks needs more than one line.
            for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() <= cell.lastPosition();
                 b = b.next())
                if (b.layout() && b.layout()->lineCount() > 1) wrapped.push_back(b.text().toStdString());
        }
    }
    return wrapped;
}

TEST_F(ReportWindowTest, EveryColumnHeadingFitsItsColumnOnScreenAndInPrint) {
    for (const char* file : {text::kAdminTemplate, text::kUsageTemplate}) {
        ReportWindow* window = Open(2, file);
        ASSERT_NE(window, nullptr) << file;
        QTextDocument* document = CPrintEngine::DocumentOf(window);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(WrappedHeadings(*document), std::vector<std::string>{}) << file << " on screen";
        // As printed: laid out in the printer's finer measure on the page's width.
        std::unique_ptr<QTextDocument> printed(document->clone());
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        // Text is now measured at the printer's resolution. The page size on the next line is in
        // that device's pixels, so both must change together.
        printed->documentLayout()->setPaintDevice(&printer);
        printed->setPageSize(QSizeF(printer.width(), printer.height()));
        EXPECT_EQ(WrappedHeadings(*printed), std::vector<std::string>{}) << file << " in print";
    }
}

// A count above the 32-bit range (a sum of 4,000,000,000 and 3,000,000,000) is stored, exported,
// printed and added to the total whole, never as another number.
TEST_F(PrintEngineTest, ACountAboveTheLongRangeIsStoredExportedAndPrintedWhole) {
    AccountSeq big, small;
    // The two entries under 0 in the first list add up to 7,000,000,000, past even the unsigned
    // 32-bit range, and the 9 under 1 is left out. The second list gives the TopStop of
    // 4,000,000,000, which a signed 32-bit number cannot hold.
    big.Id(0, 3).Pin("1111").Counts(75, {{0, 4000000000u}, {1, 9}, {0, 3000000000u}}).Counts(113, {{0, 4000000000u}});
    small.Id(0, 4).Pin("2222").Counts(75, {{0, 5}});
    Database db;
    ASSERT_TRUE(RewriteReportTables(db, {CAccount(big.Seq()), CAccount(small.Seq())}, CHeader{}));
    // Ordering by rowid gives the order of insertion.
    EXPECT_EQ(Rows("SELECT TopStop, CurrentCount FROM Account ORDER BY rowid"),
              (std::vector<std::string>{"4000000000|7000000000", "0|5"}));
    const std::string csv = suite_.root() + "/big.csv";
    ASSERT_EQ(ExportAccountsCsv(db, csv), CsvResult::Ok);
    // Every line, the last one included, ends in CR LF.
    EXPECT_EQ(Read(csv), std::string(kCsvHeaderLine) +
                             "\r\n3,0,User Account,1111,4000000000,7000000000,false,N,false,N,false,N\r\n"
                             "4,0,User Account,2222,0,5,false,N,false,N,false,N\r\n");
    ASSERT_TRUE(engine.Open());
    ASSERT_EQ(Print(), 0);
    ASSERT_EQ(engine.Windows().size(), 1u);
    const QString plain = CPrintEngine::DocumentOf(engine.Windows()[0])->toPlainText();
    // The total is 7000000000 + 5, so the sum has to be wide as well as the single counts.
    for (const char* whole : {"4000000000", "7000000000", "Total 7000000005"})
        EXPECT_TRUE(plain.contains(whole)) << whole << " in\n" << plain.toStdString();
    // This is the largest signed 32-bit number, which would show if a count had been cut to that
    // range.
    EXPECT_FALSE(plain.contains("2147483647")) << plain.toStdString();
}

TEST(EngineTexts, AreTheTableRowsThenTheUnknownText) {
    // Two spaces follow the colon here and one in the other texts; the comparison is exact, so
    // both must stay.
    EXPECT_EQ(EngineErrorText(522), "Crystal Reports Error:  not enough system resources.");
    EXPECT_EQ(EngineErrorText(508), "Crystal Reports Error: bad field number");
    EXPECT_EQ(EngineErrorText(999), "Crystal Reports Error: not implemented.");
    EXPECT_EQ(EngineErrorText(600), "Crystal Reports Error: unknown error. (600)");
    // Code 0 has no text of its own: it gets the unknown text with its number, not an empty
    // string.
    EXPECT_EQ(EngineErrorText(0), "Crystal Reports Error: unknown error. (0)");
}

// Stands for a browse that the user cancels, for tests that do not use the browse button.
class NoChooser : public FileChooser {
public:
    std::optional<std::string> ChooseSaveName(SaveFormat, const std::string&) override { return std::nullopt; }
};

// Answers the browse with the name given.
class NamedChooser : public FileChooser {
public:
    explicit NamedChooser(std::string name) : name_(std::move(name)) {}
    std::optional<std::string> ChooseSaveName(SaveFormat, const std::string&) override { return name_; }

private:
    std::string name_;
};

using SaveDialogTest = ReportSuite;

// A browsed destination shows whole, its start included, as the source does.
TEST_F(SaveDialogTest, TheDestinationShowsABrowsedPathWhole) {
    tkvtest::EnsureApp();
    // The sixty letters make the path long, so the field has to adapt to it.
    const std::string browsed = suite_.root() + "/exports/" + std::string(60, 'r') + "/accounts.mdb";
    NamedChooser chooser(browsed);
    SaveReportDlgLogic logic(dbPath_, chooser);
    SaveReportDialog dialog(logic, nullptr);
    auto* destination = dialog.findChild<QLineEdit*>("1019");
    auto* browse = dialog.findChild<QPushButton*>("1020");
    ASSERT_TRUE(destination && browse);
    // Set up before exec, which blocks; the steps run once the dialog is on screen.
    tkvtest::WhenShown(dialog, [&] {
        browse->click();
        // Lets a change of size take effect before the width is measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(destination->text().toStdString(), logic.Destination());
        EXPECT_GE(destination->width(), platform::qt::LineEditWidthFor(*destination, destination->text()))
            << "the browsed path is cut";
        // A line edit scrolls to keep its cursor in view, so the start of a long path shows when
        // the cursor is at 0.
        EXPECT_EQ(destination->cursorPosition(), 0) << "its start is out of sight";
        // Without this, exec would not return.
        dialog.reject();
    });
    dialog.exec();
}

// The destination starts empty and fits a typical path (one as long as the source's, and
// longer) while the engineer types it: after every key the whole of it shows.
TEST_F(SaveDialogTest, TheDestinationFitsATypicalPathWhileItIsTyped) {
    tkvtest::EnsureApp();
    NoChooser chooser;
    SaveReportDlgLogic logic(dbPath_, chooser);
    SaveReportDialog dialog(logic, nullptr);
    auto* source = dialog.findChild<QLineEdit*>("1026");
    auto* destination = dialog.findChild<QLineEdit*>("1019");
    ASSERT_TRUE(source && destination);
    const QString typed = QString::fromStdString(suite_.root() + "/reports/accounts-4711.mdb");
    // The typed path must be longer than the source's, or a field sized for the source would pass
    // without growing.
    ASSERT_GT(typed.size(), source->text().size());
    tkvtest::WhenShown(dialog, [&] {
        destination->setFocus();
        // Holds the index of the first key after which the text no longer fitted; -1 means that it
        // fitted throughout.
        int cut = -1;
        for (int i = 0; i < typed.size(); ++i) {
            // The line edit inserts the event's text, so the key code can stay 0.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, typed.mid(i, 1));
            QApplication::sendEvent(destination, &press);
            QCoreApplication::processEvents();
            if (cut < 0 && destination->width() < platform::qt::LineEditWidthFor(*destination, destination->text()))
                cut = i;
        }
        EXPECT_EQ(destination->text(), typed);
        EXPECT_EQ(cut, -1) << "cut from the " << cut + 1 << "th character on: \""
                           << destination->text().left(cut + 1).toStdString() << "\" in " << destination->width()
                           << " px";
        // Growing with the text must not push the dialog past the right edge of the screen.
        EXPECT_LE(dialog.frameGeometry().right(), dialog.screen()->availableGeometry().right())
            << "source " << source->text().size() << " characters in " << source->width() << " px, destination "
            << typed.size() << " in " << destination->width() << " px";
        dialog.reject();
    });
    dialog.exec();
}

TEST_F(SaveDialogTest, TheRealDialogRefusesTheSourceAndTakesAnotherName) {
    tkvtest::EnsureApp();
    platform::RecordingMessageBoxes boxes;
    NoChooser chooser;
    SaveReportDlgLogic logic(dbPath_, chooser);
    SaveReportDialog dialog(logic, nullptr);
    auto* source = dialog.findChild<QLineEdit*>("1026");
    auto* destination = dialog.findChild<QLineEdit*>("1019");
    auto* csv = dialog.findChild<QRadioButton*>("1028");
    auto* access = dialog.findChild<QRadioButton*>("1027");
    auto* ok = dialog.findChild<QPushButton*>(QString::number(IDOK));
    // The widgets are found by control number, so a changed number fails here and not as a null
    // pointer below.
    ASSERT_TRUE(source && destination && csv && access && ok && dialog.findChild<QPushButton*>("1020"));
    EXPECT_TRUE(source->isReadOnly());
    EXPECT_EQ(source->text().toStdString(), dbPath_);
    EXPECT_TRUE(access->isChecked());
    EXPECT_EQ(access->text().toStdString(), text::kAccessFormat);
    EXPECT_EQ(csv->text().toStdString(), text::kCsvFormat);
    int result = -1;
    tkvtest::WhenShown(dialog, [&] {
        csv->setChecked(true);
        destination->setText(QString::fromStdString(dbPath_));
        // The recording boxes take the refusal without blocking, so the steps can go on with the
        // dialog still open.
        ok->click();
        EXPECT_TRUE(dialog.isVisible()) << "the source itself is refused";
        // The name has no extension; with CSV chosen the logic completes it to accounts.csv.
        destination->setText(QString::fromStdString(suite_.root() + "/accounts"));
        ok->click();
    });
    result = dialog.exec();
    // The callback does not close the dialog itself, so this result must come from the second
    // click on OK.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(logic.Format(), kFormatCsv);
    EXPECT_EQ(logic.Destination(), suite_.root() + "/accounts.csv");
    // One box for two clicks: the refusal of the source, and no question about the second name.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, text::kUniqueName);
}

}  // namespace
}  // namespace lorrim::test

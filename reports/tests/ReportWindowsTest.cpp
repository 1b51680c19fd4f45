// The report tool's Qt parts offscreen: the print engine's codes, its report document and PDF,
// and the real Save Report dialog.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QWidget>

#include "Fixtures.h"
#include "LorrimTexts.h"
#include "LorrimWindows.h"
#include "PrintEngine.h"
#include "platform/MessageBox.h"
#include "platform/registry.h"
#include "qt_app.h"

namespace lorrim::test {
namespace {

class PrintEngineTest : public ReportSuite {
protected:
    PrintEngineTest() {
        tkvtest::EnsureApp();
        // The templates come from the data directory unless the suite directory has its own.
        setenv("TKV_DATA_DIR", TKV_REPORT_DATA_DIR, 1);
    }
    ~PrintEngineTest() override { engine.Close(); }
    std::uint16_t Print(const char* file = text::kAdminTemplate, int toPrinter = 0, int toWindow = 1) {
        return engine.PrintToWindow(file, toPrinter, toWindow, text::kAdminTitle, 0, 0, 640, 480, 0, 0);
    }
    CPrintEngine engine;
};

TEST_F(PrintEngineTest, AnswersTheEngineCodes) {
    EXPECT_EQ(Print(), 512) << "not open";
    EXPECT_EQ(engine.LastError(), 512);
    ASSERT_TRUE(engine.Open());
    EXPECT_FALSE(engine.Open()) << "only when closed";
    EXPECT_EQ(engine.LastError(), 0);
    const std::string key = DataSourceKey(kDataSourceName);
    const std::string junk = suite_.home() + "/junk.db";
    Write(junk, std::string(2048, 'j'));
    Write(suite_.home() + "/BAD.RPT", "[Report]\nTitle=x\nColumn1=DROP TABLE Account|x|8\n");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* file;
        int toPrinter, toWindow;
        std::uint16_t code;
    };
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
    ASSERT_EQ(engine.Windows().size(), 1u);
    engine.Close();
    QApplication::processEvents();
    EXPECT_TRUE(engine.Windows().empty()) << "Close closes the engine's windows";
    EXPECT_EQ(Print(), 512);

    CPrintEngine headless;
    headless.SetGuiCheck([] { return false; });
    EXPECT_FALSE(headless.Open());
}

TEST_F(PrintEngineTest, TheReportHoldsTheHeaderAndTheRowsInOrderAndSavesAsAPrivatePdf) {
    Database db;
    CHeader header;
    header.serialNumber.Set("XT1234567");
    header.resetTime = DateTime{1999, 1, 5, 9, 4, 5};
    ASSERT_TRUE(RewriteReportTables(db,
                                    {MakeAccount(9, 1, "9999", 50, 7, true, false, true),
                                     MakeAccount(3, 0, "<b>", 0, 2, false, false, false)},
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
    const std::vector<std::string> inOrder = {"Electronic Countrell Administration Report", "XT1234567", "1/05/99",
                                              "9:04:05 AM", "Top Stop", "General Account", "9999", "User Account", "<b>",
                                              "Total 9"};
    std::size_t at = 0;
    for (const std::string& s : inOrder) {
        const std::size_t found = plain.find(s, at);
        ASSERT_NE(found, std::string::npos) << s << " in\n" << plain;
        at = found + s.size();
    }
    ASSERT_NE(window->findChild<QWidget*>("ReportPreview"), nullptr);
    const std::string pdf = suite_.root() + "/report.pdf";
    ASSERT_TRUE(CPrintEngine::SavePdf(window, pdf));
    EXPECT_GT(Read(pdf).size(), 100u);
    EXPECT_EQ(Read(pdf).rfind("%PDF", 0), 0u);
    EXPECT_EQ(Mode(pdf), 0600u);
}

TEST(EngineTexts, AreTheTableRowsThenTheUnknownText) {
    EXPECT_EQ(EngineErrorText(522), "Crystal Reports Error:  not enough system resources.");
    EXPECT_EQ(EngineErrorText(508), "Crystal Reports Error: bad field number");
    EXPECT_EQ(EngineErrorText(999), "Crystal Reports Error: not implemented.");
    EXPECT_EQ(EngineErrorText(600), "Crystal Reports Error: unknown error. (600)");
    EXPECT_EQ(EngineErrorText(0), "Crystal Reports Error: unknown error. (0)");
}

class NoChooser : public FileChooser {
public:
    std::optional<std::string> ChooseSaveName(SaveFormat, const std::string&) override { return std::nullopt; }
};

using SaveDialogTest = ReportSuite;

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
        ok->click();
        EXPECT_TRUE(dialog.isVisible()) << "the source itself is refused";
        destination->setText(QString::fromStdString(suite_.root() + "/accounts"));
        ok->click();
    });
    result = dialog.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(logic.Format(), kFormatCsv);
    EXPECT_EQ(logic.Destination(), suite_.root() + "/accounts.csv");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, text::kUniqueName);
}

}  // namespace
}  // namespace lorrim::test

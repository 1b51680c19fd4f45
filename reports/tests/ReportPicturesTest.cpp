// Pictures of the report tool's windows, each checked for texts that do not fit (PNGs in
// screenshots/ of the build tree): the main window with its form, the PIN dialog, Save Report
// with the report database's path, and the About box.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "LogicFixtures.h"
#include "LorrimTexts.h"
#include "LorrimWindows.h"
#include "PictureCheck.h"
#include "PrintEngine.h"
#include "platform/qt/QtBridge.h"
#include "qt_app.h"

namespace lorrim::test {
namespace {

class NoChooser : public FileChooser {
public:
    std::optional<std::string> ChooseSaveName(SaveFormat, const std::string&) override { return std::nullopt; }
};

class ReportPictures : public ReportSuite {
protected:
    ReportPictures() {
        tkvtest::EnsureApp();
        platform::qt::InstallQtBridge();
        client_.connectionType = 2;  // Stand Alone: the frame takes input at once
    }
    RecordingClient client_;
};

TEST_F(ReportPictures, TheMainWindowShowsItsWholeCaption) {
    CPrintEngine engine;
    CLorrin32Doc doc(engine);
    MainWindow window(client_, doc, engine);
    window.View().Logic().OnInitialUpdate();  // as the program starts it: the form, then the show
    window.show();
    tkvtest::Settle(window);
    EXPECT_EQ(window.windowTitle().toStdString(), text::kFrameCaption);
    EXPECT_TRUE(tkvtest::Picture(window, "101-lorrim-main"));
    engine.Close();
}

TEST_F(ReportPictures, PinSaveReportAndAboutFit) {
    {
        PinDialog dialog(client_, nullptr);
        dialog.show();
        EXPECT_TRUE(tkvtest::Picture(dialog, "102-enter-pin"));
    }
    {
        NoChooser chooser;
        SaveReportDlgLogic logic(dbPath_, chooser);
        SaveReportDialog dialog(logic, nullptr);
        dialog.show();
        auto* source = dialog.findChild<QLineEdit*>("1026");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->text().toStdString(), dbPath_);
        EXPECT_TRUE(tkvtest::Picture(dialog, "104-save-report"));
    }
    bool seen = false;
    QTimer poll;
    int rounds = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!about) {
            if (++rounds < 1000) return;
            // The watchdog: 20 s without the box ends whatever dialog is open.
            poll.stop();
            ADD_FAILURE() << "no About box";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
            return;
        }
        seen = true;
        EXPECT_EQ(about->windowTitle(), "About Lorrim");
        EXPECT_TRUE(tkvtest::Picture(*about, "100-about-lorrim"));
        about->accept();
    });
    poll.start(20);
    RunAboutBox(nullptr);
    poll.stop();
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace lorrim::test

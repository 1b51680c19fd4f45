// Pictures of the driver's dialogs, each checked for texts that do not fit (PNGs in screenshots/
// of the build tree): Connection Selection in every type, Remote Sites with entries and its
// Remote Entry, Remote Connection, Modem Initialization, the features dialog and the
// Communications Message. Also what Remote Sites paints for a row: its fields once each.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <set>

#include <platform/Clock.h>
#include <platform/Messages.h>
#include <platform/qt/QtBridge.h>

#include "ConnectionSelectDlg.h"
#include "CorbelFrameWnd.h"
#include "ModemDlgs.h"
#include "PictureCheck.h"
#include "Pictures.h"
#include "RemoteSitesDlg.h"
#include "RemoteSitesFile.h"
#include "TestEnv.h"

namespace corbel::ui {
namespace {

using test::Child;

// Each test here opens a real dialog, takes its picture through tkvtest::Picture and then closes
// the dialog through its own controls. A dialog's run call blocks, so the checks are handed to
// WhenShown beforehand and happen inside that call; the last step of such a callback must end the
// dialog, or the run call does not return. TextRecorder stands apart from the pictures: it catches
// the strings that painting code draws, so that a test can compare them as text. The fixture makes
// the Qt application before installing the bridge, since widgets need an application object.
class DialogPictures : public test::SuiteFixture {
protected:
    void SetUp() override {
        SuiteFixture::SetUp();
        test::EnsureApp();
        platform::qt::InstallQtBridge();
    }
};

// A paint device that keeps the texts drawn on it, one entry per text item.
class TextRecorder : public QPaintDevice {
public:
    QStringList texts;
    // Qt declares this method const yet wants a non-const engine back, which is why engine_ is
    // mutable.
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    // A row-sized device at 96 DPI. The pixel ratio is reported twice, plain and in Qt's
    // fixed-point scale, and both must say 1: falling through to the 0 of the default case would
    // give a painter a ratio of zero.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth: return 600;
            case PdmHeight: return 40;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY: return 96;
            case PdmDepth: return 32;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
            default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // AllFeatures claims support for everything, so that QPainter passes its calls on instead
        // of emulating them. Only a reference to the owner is stored here, as the recorder is
        // still being built at this point.
        explicit Engine(TextRecorder& owner) : QPaintEngine(AllFeatures), owner_(owner) {}
        // Returning false would leave the painter inactive, and no text would reach drawTextItem.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawRects(const QRectF*, int) override {}
        // The one drawing call that leaves a trace; shapes, paths and pixmaps are dropped, so
        // backgrounds and selection bars do not disturb a comparison.
        void drawTextItem(const QPointF&, const QTextItem& item) override { owner_.texts << item.text(); }
        Type type() const override { return User; }

    private:
        TextRecorder& owner_;
    };
    mutable Engine engine_{*this};
};

TEST_F(DialogPictures, ConnectionSelectionShowsEachTypeOnceAtOneWidth) {
    // -1 matches none of the three types, 0 to 2, that the loop below picks.
    Set("TKVCORE", "ConnectionType", "-1");
    CConnectionSelectDlg dialog;
    std::vector<int> widths;
    test::WhenShown(dialog, [&] {
        const char* const names[] = {"LOCAL", "REMOTE", "STANDALONE"};
        // Both arrays are indexed by connection type: type 1 is "REMOTE" with radio button 1080.
        const int radios[] = {1079, 1080, 1081};
        // Stand-alone comes first and last, so the return to a type already shown is measured too,
        // not only the first change to each.
        for (int type : {2, 0, 1, 2}) {
            Child<QRadioButton>(dialog, radios[type])->click();
            tkvtest::Settle(dialog);
            auto* picture = Child<QPushButton>(dialog, 1066);
            EXPECT_EQ(picture->text(), names[type]);
            // The property holds the tile's name, the type's name with "U" added: "REMOTEU" for
            // type 1.
            EXPECT_EQ(picture->property("picture").toString(), QString(names[type]) + "U");
            widths.push_back(dialog.width());
            EXPECT_TRUE(tkvtest::Picture(dialog, std::string("104-connection-selection-") + names[type]));
        }
        // Ends the dialog, so that Run below returns.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialog.Run();
    // Four passes give four widths. This has to stop the test on a mismatch, because the failure
    // text below indexes widths[0] to widths[3].
    ASSERT_EQ(widths.size(), 4u);
    // A set keeps one copy of each value, so a size of 1 means that all four widths were equal.
    EXPECT_EQ(std::set<int>(widths.begin(), widths.end()).size(), 1u)
        << "the width stays as the type changes: " << widths[0] << " " << widths[1] << " " << widths[2] << " "
        << widths[3];

    // The tiles are pictures of their own, without the name on them (the name is beside them).
    EXPECT_NE(ConnectionPicture("LOCALU").toImage(), ConnectionPicture("REMOTEU").toImage());
    EXPECT_NE(ConnectionPicture("REMOTEU").toImage(), ConnectionPicture("STANDALONEU").toImage());
    for (const char* name : {"LOCALU", "LOCALD", "REMOTEU", "REMOTED", "STANDALONEU", "STANDALONED"}) {
        TextRecorder recorder;
        {
            // The inner block ends the painter before the recorder is read and, later, destroyed;
            // a paint device must outlive its painter.
            QPainter p(&recorder);
            PaintConnectionPicture(p, name, QSize(120, 48));
        }
        EXPECT_TRUE(recorder.texts.isEmpty()) << name << " draws " << recorder.texts.join(',').toStdString();
    }
}

TEST_F(DialogPictures, RemoteSitesPaintsEachFieldOnceAndItsDialogsFit) {
    const std::string dir = home() + "/";
    Set("PATHSET", "support", dir);
    // An entry is serial number, location and phone number, each followed by a tab. The file has
    // to be in place before the dialog is built.
    ASSERT_TRUE(WriteRemoteSitesFile(dir + "DEFAULT.LST",
                                     {"QM710-0042\tHead Office, 3rd floor\t01904 555 0123\t", "A7\tLeeds\t0113\t"}));
    CRemoteSitesDlg dialog;
    test::WhenShown(dialog, [&] {
        auto* list = Child<QListWidget>(dialog, 1011);
        ASSERT_EQ(list->count(), 2);
        EXPECT_TRUE(tkvtest::Picture(dialog, "158-remote-sites"));
        for (int id : {1012, 1005})  // the path and the phone number are shown, not typed
            EXPECT_EQ(Child<QLineEdit>(dialog, id)->palette().color(QPalette::Base),
                      dialog.palette().color(QPalette::Window))
                << id << " looks editable";
        // The phone number says what it is: a label beside it, its buddy.
        const QLabel* phoneLabel = nullptr;
        // The label is found through its buddy link, not its text, so a label that merely stands
        // near the field does not count.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->buddy() == Child<QLineEdit>(dialog, 1005)) phoneLabel = label;
        ASSERT_NE(phoneLabel, nullptr) << "the phone number has no label";
        EXPECT_EQ(phoneLabel->text(), "Phone Number:");
        // The label must end before the field begins, so the two neither overlap nor stand in
        // reverse order.
        EXPECT_LT(phoneLabel->geometry().right(), Child<QLineEdit>(dialog, 1005)->geometry().left());
        for (int row = 0; row < list->count(); ++row) {
            const QString entry = list->item(row)->text();
            // The delegate is called directly with an option filled in by hand, as the list would
            // do it, so that the painting goes to the recorder and not to the screen. The 580 by
            // 20 rectangle fits within the recorder's 600 by 40.
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.widget = list;
            option.rect = QRect(0, 0, 580, 20);
            option.font = list->font();
            option.fontMetrics = list->fontMetrics();
            option.features |= QStyleOptionViewItem::HasDisplay;
            // Marks the current row as selected, so that the selected look and the plain one both
            // go through the delegate.
            if (row == list->currentRow()) option.state |= QStyle::State_Selected;
            TextRecorder recorder;
            {
                QPainter painter(&recorder);
                list->itemDelegate()->paint(&painter, option, list->model()->index(row, 0));
            }
            // The closing tab yields an empty last part: "A7\tLeeds\t0113\t" splits into A7,
            // Leeds, 0113 and an empty string. With that removed, the expected text is
            // "A7|Leeds|0113", and a field painted twice or out of order breaks the match.
            QStringList fields = entry.split('\t');
            fields.removeAll(QString());
            EXPECT_EQ(recorder.texts.join('|').toStdString(), fields.join('|').toStdString())
                << "row " << row << ": each field once, at its tab stop";
        }
        // Remote Entry over it, with an entry's fields.
        QTimer::singleShot(0, [&] {
            // This runs inside the event loop of Remote Entry, where the innermost modal widget is
            // that dialog. The timer is set before the click on Edit, as the click does not return
            // while the entry is open.
            auto* entry = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(entry, nullptr);
            EXPECT_TRUE(tkvtest::Picture(*entry, "159-remote-entry"));
            entry->reject();
        });
        Child<QPushButton>(dialog, 1092)->click();  // "&Edit" of the selected entry
        dialog.reject();
    });
    dialog.Run();
}

// A line whose modem answers nothing: the dialog stays as it opened.
struct QuietModem : ModemLine {
    void CloseDatalinkPort() override {}
    void SetLinkHeld(bool) override {}
    bool OpenLine() override { return true; }
    // No bytes ever arrive, while opening and writing succeed, so silence is the only thing the
    // dialog meets.
    std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
    bool Write(const std::uint8_t*, std::size_t) override { return true; }
    void ArmCarrierWatch() override {}
    void SetPingMiss(int) override {}
    void PurgeInputAndOutput() override {}
};

TEST_F(DialogPictures, ModemDialogsFeaturesAndTheCommunicationsMessageFit) {
    // Nothing in this test advances the clock, so the pictures do not depend on how long the run
    // takes.
    platform::VirtualClock clock(1000);
    platform::ScopedClock scoped(clock);
    {
        QuietModem modem;
        CRemoteConnectionDlg dialog(modem, "5550199");
        test::WhenShown(dialog, [&] {
            EXPECT_TRUE(tkvtest::Picture(dialog, "remote-connection"));
            for (int id : {RemoteConnectionLogic::kModemTypeId, RemoteConnectionLogic::kWaitingId}) {
                auto* field = Child<QLineEdit>(dialog, id);
                EXPECT_TRUE(field->isReadOnly()) << id;
                EXPECT_EQ(field->palette().color(QPalette::Base), dialog.palette().color(QPalette::Window))
                    << id << " looks editable";
            }
            // Button 2 closes the dialog and lets Run return.
            Child<QPushButton>(dialog, 2)->click();
        });
        dialog.Run();
    }
    {
        tkvtest::TempSuite::Write(home() + "/tvkmodms.ini", "[Standard]\n[Fast 56k]\nInitString=AT\n");
        CModemInitDlg dialog;
        test::WhenShown(dialog, [&] {
            EXPECT_TRUE(tkvtest::Picture(dialog, "modem-initialization"));
            dialog.reject();
        });
        dialog.exec();
    }
    {
        DriverUiSettings settings;
        // The dialog needs a target to talk to, but no control is operated here, so empty methods
        // will do. It is declared before the dialog, which is therefore destroyed first.
        struct : FeaturesTarget {
            void SetLineMonitor(bool) override {}
            void SetTraceAutoScroll(bool) override {}
            bool TraceWindowExists() override { return false; }
            void ShowTraceWindow() override {}
            void CreateTraceWindow() override {}
            void DestroyTraceWindow() override {}
            void ShowMonitorWindow() override {}
            void DestroyMonitorWindow() override {}
        } target;
        CFeaturesDlg dialog(settings, target);
        // Shown without a loop of its own, so the picture is taken directly and no WhenShown is
        // needed.
        dialog.show();
        EXPECT_TRUE(tkvtest::Picture(dialog, "124-brannoc-features"));
    }
    {
        CCorbelFrameWnd frame("");
        PostMessage(frame.handle(), kMsgRetransmitsExceeded, 0, 0);
        // A posted message is handled only when the event loop runs. The limit of 200 passes turns
        // a message box that does not appear into a failure instead of a hang.
        for (int k = 0; k < 200 && !frame.commMessage(); ++k) QApplication::processEvents();
        ASSERT_NE(frame.commMessage(), nullptr);
        EXPECT_TRUE(tkvtest::Picture(*frame.commMessage(), "133-communications-message"));
        Child<QPushButton>(*frame.commMessage(), 1)->click();
        for (int k = 0; k < 200 && frame.commMessage(); ++k) {
            QApplication::processEvents();
            // processEvents alone need not carry out a deferred deletion, so those events are sent
            // by hand until commMessage() is null.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

}  // namespace
}  // namespace corbel::ui

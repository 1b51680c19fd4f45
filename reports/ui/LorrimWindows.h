#pragma once
// The report tool's Qt windows: thin widgets over the logic classes, their controls found by
// object name (the control ids: "1003", "1015" ...; dialogs by their resource numbers: "101",
// "102", "104", "100").
#include <QDialog>
#include <QMainWindow>
#include <QWidget>

#include <functional>
#include <memory>

#include "Frame.h"
#include "PinDlg.h"
#include "SaveReport.h"
#include "View.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace lorrim {

// The PIN dialog (DIALOG 102).
class PinDialog : public QDialog, public PinUi {
public:
    PinDialog(LorrimClient& client, QWidget* parent);
    CPinDlg& Logic() { return logic_; }
    void SetSerialField(const std::string& text, bool enabled) override;
    void ClearPin() override;
    void CloseOk() override { accept(); }

private:
    CPinDlg logic_;
    QLineEdit* pin_;
    QLineEdit* serial_;
};

// The form view (DIALOG 101).
class ViewWidget : public QWidget, public ViewUi {
public:
    ViewWidget(LorrimClient& client, CLorrin32Doc& doc, QWidget* parent);
    ~ViewWidget() override;
    CLorrin32View& Logic() { return *logic_; }

    void SetStatus(const std::string& text) override;
    void RepaintStatus() override;
    void EnableLogon(bool on) override;
    void EnableReport(bool on) override;
    void SetReportType(int type) override;
    void EnableRadios(bool on) override;
    void EnableView(bool on) override;
    void SetWaitCursor(bool on) override;
    void SizeFrameToForm() override;
    std::optional<bool> RunPinDialog() override;

private:
    LorrimClient& client_;
    std::unique_ptr<CLorrin32View> logic_;
    QRadioButton* admin_;
    QRadioButton* usage_;
    QLineEdit* status_;
    QPushButton* logon_;
    QPushButton* report_;
};

// The Save Report dialog (DIALOG 104) over its logic; Browse uses the chooser.
class SaveReportDialog : public QDialog {
public:
    SaveReportDialog(SaveReportDlgLogic& logic, QWidget* parent);

private:
    void Pull();
    SaveReportDlgLogic& logic_;
    QLineEdit* destination_;
    QRadioButton* access_;
    QRadioButton* csv_;
};

// The system's save-as dialog.
class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent) : parent_(parent) {}
    std::optional<std::string> ChooseSaveName(SaveFormat format, const std::string& current) override;

private:
    QWidget* parent_;
};

class QtSaveDialogRunner : public SaveDialogRunner {
public:
    explicit QtSaveDialogRunner(QWidget* parent) : parent_(parent) {}
    bool Run(SaveReportDlgLogic& dialog) override;

private:
    QWidget* parent_;
};

// The About box (DIALOG 100).
void RunAboutBox(QWidget* parent);

// The main frame: menus, the view, the frame logic.
class MainWindow : public QMainWindow, public FrameUi {
public:
    MainWindow(LorrimClient& client, CLorrin32Doc& doc, CPrintEngine& engine);
    ~MainWindow() override;
    CMainFrame& Frame() { return *frame_; }
    ViewWidget& View() { return *view_; }

    void EnableFrame(bool on) override;
    void ShowNormal() override;
    void CloseFrame() override { close(); }

    // The file chooser and dialog runner Save Report uses; tests replace them.
    void SetSaveSeams(std::unique_ptr<SaveDialogRunner> runner, std::unique_ptr<FileChooser> chooser);
    void SaveReportCommand();
    // Runs when the window closes, before it goes (the application's shut-down of the view).
    std::function<void()> onClose;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    CLorrin32Doc& doc_;
    CPrintEngine& engine_;
    std::unique_ptr<CMainFrame> frame_;
    ViewWidget* view_;
    std::unique_ptr<SaveDialogRunner> runner_;
    std::unique_ptr<FileChooser> chooser_;
};

}  // namespace lorrim

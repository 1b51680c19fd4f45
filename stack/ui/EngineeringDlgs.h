// The Qt dialogs over the engineering logic: "Runtime Reports" (modal, kept above other
// windows) and "Ftp Selection" (modal, opened from it, one at a time).
//
// Controls, by object name (their dialog ids):
//   Runtime Reports (128): 1000 QListWidget of the canned sequences, 1012 QLineEdit, buttons
//   4 "Send &Request", 5 "&Ftp", 3 "&Help", 2 "E&xit", labels 1008 "Log Name" and 1009
//   "Default Sequences".
//   Ftp Selection (131): 1052 editable QComboBox of source names, 1054 QLineEdit, 1000 and 1051
//   QComboBox (file type, platform), buttons 1008 "&Get", 1009 "&Put", 1010 "&Stop",
//   2 "&Cancel", 3 "&Help".
#pragma once

#include <memory>

#include <QDialog>

#include "ui/EngineeringLogic.h"

class QComboBox;
class QLineEdit;
class QListWidget;

namespace platform {
class Window;
}

namespace tkv::eng {

inline constexpr char kRuntimeReportsTitle[] = "Runtime Reports";
inline constexpr char kFtpSelectionTitle[] = "Ftp Selection";

class CFtpSelectionDlg : public QDialog {
public:
    explicit CFtpSelectionDlg(EngineeringStack& stack, QWidget* parent = nullptr);
    const FtpSelectionLogic& logic() const { return logic_; }

private:
    void Take();  // the controls' contents into the logic

    FtpSelectionLogic logic_;
    QComboBox* source_ = nullptr;
    QLineEdit* destination_ = nullptr;
    QComboBox* fileType_ = nullptr;
    QComboBox* platform_ = nullptr;
};

class CRuntimeReportsDlg : public QDialog {
public:
    // While the dialog exists it owns a platform window titled "Runtime Reports", so that a
    // second request to open it finds the first.
    explicit CRuntimeReportsDlg(EngineeringStack& stack, QWidget* parent = nullptr);
    ~CRuntimeReportsDlg() override;

    const RuntimeReportsLogic& logic() const { return logic_; }
    // The Ftp Selection dialog while it runs, else null.
    CFtpSelectionDlg* ftpDialog() const { return ftp_; }

private:
    void OnFtp();

    EngineeringStack& stack_;
    RuntimeReportsLogic logic_;
    QListWidget* list_ = nullptr;
    QLineEdit* field_ = nullptr;
    CFtpSelectionDlg* ftp_ = nullptr;
    std::unique_ptr<platform::Window> window_;
};

// Opens the help file at the dialogs' context, as a local file through the desktop.
void ShowEngineeringHelp();

}  // namespace tkv::eng

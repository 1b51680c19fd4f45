// The "FTP Status monitor" dialog over FtpStatusModel, and the TFTP user interface that drives
// it and shows the transfers' message boxes and questions on the GUI thread.
//
// Controls, by object name (with their dialog ids):
//   statusList (1011)   QListWidget, the status lines
//   blockValue, lengthValue, totalValue, timeValue, rateValue   QLabel, the counters beside
//   their captions "Block#:", "Length(Bytes):", "Total(Bytes):", "Time(secs):", "Rate(B/sec):"
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include <QDialog>

#include "protocols/Tftp.h"

class QLabel;
class QListWidget;

namespace tkv::proto {

class CFtpStatusDlg : public QDialog {
public:
    explicit CFtpStatusDlg(QWidget* parent = nullptr);

    void AddLine(const std::string& text);
    void SetCounters(const FtpCounters& counters);
    const FtpStatusModel& model() const { return model_; }

private:
    void Render();

    FtpStatusModel model_;
    QListWidget* list_ = nullptr;
    std::vector<QLabel*> values_;
};

// Every call may come from any thread that holds the stack's lock and returns at once: the work
// is queued to the GUI thread. An answer to a question is handed back through `enterStack`,
// which must run it as an entry into the stack (taking the stack's lock).
class QtTftpUi : public TftpUi {
public:
    using EnterStack = std::function<void(std::function<void()>)>;
    QtTftpUi(QObject* guiContext, EnterStack enterStack);
    ~QtTftpUi() override;

    void ShowMessage(const std::string& text, const std::string& caption, bool errorIcon) override;
    void AskYesNo(const std::string& text, std::function<void(bool)> answer) override;
    bool StatusDialogOpen() override { return open_.load(); }
    void OpenStatusDialog() override;
    void CloseStatusDialog() override;
    void StatusLine(const std::string& text) override;
    void Counters(const FtpCounters& counters) override;

    // The dialog while it is open (GUI thread only).
    CFtpStatusDlg* dialog() const { return dialog_; }

private:
    void OnGui(std::function<void()> work);

    QObject* context_;
    EnterStack enterStack_;
    std::atomic<bool> open_{false};
    CFtpStatusDlg* dialog_ = nullptr;
};

}  // namespace tkv::proto

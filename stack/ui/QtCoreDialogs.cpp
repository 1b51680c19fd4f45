// The stack's dialogs behind the core's dialog interface, in the deliverable: the core finds
// them (EngineeringDialogs) when it starts and when it is asked for Runtime Reports. Without a
// Qt application, or off its thread, each answers null and the core shows nothing.
#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>
#include <string>

#include "core/CoreApp.h"
#include "platform/Mutex.h"
#include "protocols/ui/FtpStatusDlg.h"
#include "services/EnsRoutines.h"
#include "ui/EngineeringDlgs.h"

namespace tkv::core {
namespace {

bool HaveGui() {
    QCoreApplication* qapp = QCoreApplication::instance();
    return qapp && qobject_cast<QApplication*>(qapp) && QThread::currentThread() == qapp->thread();
}

// The dialogs' calls into the running stack.
class RunningStack : public eng::EngineeringStack {
public:
    void CreateLog(const std::string& text) override {
        std::string copy = text;
        char* argument = copy.data();
        svc::DiagCreateLogCall(&argument);
    }
    void StartTransfer(const proto::TransferRecord& record) override { BrannocApp::Instance().StartTransfer(record); }
    void StopTransfer() override { BrannocApp::Instance().StopClientTransfer(); }
};

class QtRuntimeReports : public RuntimeReports {
public:
    void ShowModal() override {
        RunningStack stack;
        eng::CRuntimeReportsDlg dialog(stack);
        dialog.exec();
    }
};

// The status monitor's calls, queued to the GUI thread through a context of its own: when the
// run ends, the context goes first, and with it every call still queued. A run ended on another
// thread hands both to the GUI thread, behind the calls queued before.
class QtStatusMonitor : public proto::TftpUi {
public:
    QtStatusMonitor()
        : context_(std::make_unique<QObject>()), ui_(std::make_unique<proto::QtTftpUi>(context_.get(), nullptr)) {}
    ~QtStatusMonitor() override {
        if (QThread::currentThread() != context_->thread()) {
            QObject* context = context_.release();
            proto::QtTftpUi* ui = ui_.release();
            QMetaObject::invokeMethod(
                context,
                [context, ui] {
                    delete ui;
                    context->deleteLater();
                },
                Qt::QueuedConnection);
            return;
        }
        context_.reset();
        ui_.reset();
    }
    void ShowMessage(const std::string& text, const std::string& caption, bool icon) override {
        ui_->ShowMessage(text, caption, icon);
    }
    void AskYesNo(const std::string& text, std::function<void(bool)> answer) override {
        ui_->AskYesNo(text, std::move(answer));
    }
    bool StatusDialogOpen() override { return ui_->StatusDialogOpen(); }
    void OpenStatusDialog() override { ui_->OpenStatusDialog(); }
    void CloseStatusDialog() override { ui_->CloseStatusDialog(); }
    void StatusLine(const std::string& text) override { ui_->StatusLine(text); }
    void Counters(const proto::FtpCounters& counters) override { ui_->Counters(counters); }

private:
    std::unique_ptr<QObject> context_;
    std::unique_ptr<proto::QtTftpUi> ui_;
};

class QtCoreDialogs : public CoreDialogs {
public:
    RuntimeReports* Reports() override { return HaveGui() ? &reports_ : nullptr; }
    std::unique_ptr<proto::TftpUi> StatusMonitor() override {
        if (!HaveGui()) return nullptr;
        return std::make_unique<QtStatusMonitor>();
    }

private:
    QtRuntimeReports reports_;
};

}  // namespace

CoreDialogs* EngineeringDialogs() {
    static QtCoreDialogs* dialogs = new QtCoreDialogs;  // lives as long as the process
    return dialogs;
}

}  // namespace tkv::core

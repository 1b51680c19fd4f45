// The trace window: a modeless dialog titled "Brannoc Tracing" that shows the trace lines of
// every library of the process, in the mode chosen with its radio buttons.
//
// Controls, by object name (with their dialog ids):
//   traceList (1011)      QListWidget, the lines in arrival order
//   exitButton (1)        "Exit": closes (hides) the dialog; it keeps receiving lines
//   clearButton (2)       "Clear": empties the list
//   modeGroup             QGroupBox "Mode" holding the radio buttons
//   normalRadio (1054), verboseRadio (1055), noTracingRadio (1056), rpcRadio (1057),
//   tftpRadio (1058)
#pragma once

#include <memory>

#include <QDialog>

#include "trace/Trace.h"
#include "ui/TracingDlgLogic.h"

class QButtonGroup;
class QListWidget;

namespace tkv {

class CTracingDlg : public QDialog {
public:
    // Create on the GUI thread, once; the owner keeps it and calls Open to show it again.
    explicit CTracingDlg(QWidget* parent = nullptr, int mode = kTraceInitialMode);
    ~CTracingDlg() override;

    // Selects the current mode's radio button and shows the dialog.
    void Open();

    const TracingDlgLogic& logic() const { return logic_; }
    // The platform window tracers find and post their lines to.
    std::uint32_t traceWindow() const;

private:
    class Receiver;
    void OnLine(TraceLine* line);
    void OnRadio(int controlId);
    void OnClear();
    void PublishMode();
    void SelectCheckedRadio();
    void ApplyScroll();

    TracingDlgLogic logic_;
    QListWidget* list_ = nullptr;
    QButtonGroup* radios_ = nullptr;
    std::unique_ptr<Receiver> receiver_;
    int pendingScroll_ = -1;  // row to scroll to once the lines that arrived together are in
    bool scrollQueued_ = false;
};

}  // namespace tkv

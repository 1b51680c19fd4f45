// The line monitor's window: a modeless dialog captioned "Data Communications" whose list
// (1011, object name "1011") shows one line per received control byte or data frame, emptied
// when it passes 1000 lines and always scrolled to its last line. It owns the platform window
// of that title to which the driver posts the lines (see DataCommLogic.h).
#pragma once

#include <memory>

#include <QDialog>

#include "ui/DataCommLogic.h"

class QListWidget;

namespace tkv::eng {

class CDataCommDlg : public QDialog {
public:
    // Create on the GUI thread; the owner keeps it and calls Open to bring it up again.
    explicit CDataCommDlg(QWidget* parent = nullptr);
    ~CDataCommDlg() override;

    void Open();
    const DataCommLogic& logic() const { return logic_; }
    HWND monitorWindow() const;

private:
    class Receiver;
    void OnLine(std::string* line);
    void ApplyScroll();

    DataCommLogic logic_;
    QListWidget* list_ = nullptr;
    std::unique_ptr<Receiver> receiver_;
    bool scrollQueued_ = false;
};

}  // namespace tkv::eng

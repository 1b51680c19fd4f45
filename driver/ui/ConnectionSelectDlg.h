// The Connection Selection dialog over ConnectionSelectLogic. Controls carry their dialog ids as
// object names; the two port groups sit in "portGroups", hidden at half height.
#pragma once

#include <QDialog>

#include "ConnectionSelectLogic.h"

class QPushButton;
class QRadioButton;
class QWidget;

namespace corbel::ui {

class CConnectionSelectDlg : public QDialog {
public:
    explicit CConnectionSelectDlg(QWidget* parent = nullptr);

    // Runs the dialog modally; the result type (2 unless OK closed it).
    int Run();
    const ConnectionSelectLogic& logic() const { return logic_; }

private:
    void ShowPicture();
    void ShowPorts();
    void OnOk();

    ConnectionSelectLogic logic_;
    QRadioButton* local_[4] = {};
    QRadioButton* remote_[4] = {};
    QRadioButton* type_[3] = {};
    QPushButton* picture_ = nullptr;
    QWidget* ports_ = nullptr;
};

}  // namespace corbel::ui

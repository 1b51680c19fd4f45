// The Remote Sites and Remote Entry dialogs over their logic. Controls carry their dialog ids as
// object names. The file dialogs and Remote Entry are hooks, so tests can stand in for them.
#pragma once

#include <QDialog>

#include <optional>

#include "RemoteSitesLogic.h"

class QLineEdit;
class QListWidget;

namespace corbel::ui {

class CRemoteEntryDlg : public QDialog {
public:
    CRemoteEntryDlg(QWidget* parent, const RemoteSite& initial);
    // The entered site on OK.
    std::optional<RemoteSite> Run();

private:
    RemoteEntryLogic logic_;
    QLineEdit* serial_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* phone_ = nullptr;
};

class CRemoteSitesDlg : public QDialog {
public:
    // Hooks left empty get the real dialogs (Remote Entry, QFileDialog with "*.lst *.LST").
    explicit CRemoteSitesDlg(QWidget* parent = nullptr, RemoteSitesLogic::Hooks hooks = {});
    // Runs modally; the taken site on OK with a serial number.
    std::optional<RemoteSite> Run();
    const RemoteSitesLogic& logic() const { return logic_; }

private:
    RemoteSitesLogic::Hooks Complete(RemoteSitesLogic::Hooks hooks);
    void Render();
    void OnExit();

    RemoteSitesLogic logic_;
    QLineEdit* path_ = nullptr;
    QListWidget* list_ = nullptr;
    QLineEdit* phone_ = nullptr;
    bool rendering_ = false;  // the list is being filled from the logic
};

}  // namespace corbel::ui

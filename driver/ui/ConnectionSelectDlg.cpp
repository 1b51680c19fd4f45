/*
 * Builds the dialog's widgets in code and passes radio, OK and Setup clicks to logic_, which holds
 * the choices. The constructor lays out the controls, connects the signals, then calls
 * logic_.Open() and copies the state of logic_ into the widgets. Run() blocks until the dialog
 * closes and takes its answer from logic_, not from the return value of exec(). OK may refuse to
 * close, and the port radios are then set again from logic_.
 */
#include "ConnectionSelectDlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Pictures.h"

namespace corbel::ui {
namespace {

// Needs at least n entries in ids, texts and out. The box owns the buttons and their group, so the
// pointers left in out must not be deleted. The group id is the position k; the dialog id goes
// only into the object name.
QGroupBox* RadioGroup(QWidget* parent, const char* title, const int* ids, const char* const* texts, int n,
                      QRadioButton** out) {
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (int k = 0; k < n; ++k) {
        out[k] = new QRadioButton(texts[k], box);
        out[k]->setObjectName(QString::number(ids[k]));
        group->addButton(out[k], k);
        layout->addWidget(out[k]);
    }
    return box;
}

}  // namespace

CConnectionSelectDlg::CConnectionSelectDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QString::number(ConnectionSelectLogic::kDialogId));
    setWindowTitle("              Connection Selection");
    static const char* const kLocalTexts[] = {"Comm&1", "Comm2", "Comm3", "Comm4"};
    static const char* const kRemoteTexts[] = {"Comm1", "Comm&2", "Comm3", "Comm4"};
    static const char* const kTypeTexts[] = {"Local", "Remote", "Stand Alone"};

    auto* top = new QHBoxLayout;
    top->addWidget(RadioGroup(this, "Connection Type", ConnectionSelectLogic::kTypeRadioIds, kTypeTexts, 3, type_));
    picture_ = new QPushButton(this);
    picture_->setObjectName(QString::number(ConnectionSelectLogic::kPictureId));
    picture_->setIconSize(QSize(120, 48));
    picture_->setFlat(true);
    // As wide as the widest type's name beside its picture, so the dialog keeps its width when the
    // type changes.
    int widest = 0;
    for (int type = 0; type < 3; ++type) {
        const QString name = QString::fromStdString(ConnectionSelectLogic::PictureName(type));
        picture_->setText(name);
        picture_->setIcon(QIcon(ConnectionPicture(name + "U")));
        widest = std::max(widest, picture_->sizeHint().width());
    }
    // The loop leaves the last type's text and icon on the button; ShowPicture() at the end of the
    // constructor puts the current type's back.
    picture_->setMinimumWidth(widest);
    top->addWidget(picture_);
    auto* buttons = new QVBoxLayout;
    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName(QString::number(ConnectionSelectLogic::kOkId));
    ok->setDefault(true);
    auto* setup = new QPushButton("&Setup", this);
    setup->setObjectName(QString::number(ConnectionSelectLogic::kSetupId));
    buttons->addWidget(ok);
    buttons->addWidget(setup);
    buttons->addStretch();
    top->addLayout(buttons);

    ports_ = new QWidget(this);
    ports_->setObjectName("portGroups");
    auto* portLayout = new QHBoxLayout(ports_);
    portLayout->addWidget(
        RadioGroup(ports_, "Local Setup", ConnectionSelectLogic::kLocalRadioIds, kLocalTexts, 4, local_));
    portLayout->addWidget(
        RadioGroup(ports_, "Remote Setup", ConnectionSelectLogic::kRemoteRadioIds, kRemoteTexts, 4, remote_));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ports_);
    // The dialog follows its layout's size hint, so showing or hiding ports_ changes the height
    // without a resize call.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A user's click emits clicked but setChecked() does not, so setting the radios from logic_
    // never feeds back into it.
    for (int k = 0; k < 3; ++k)
        connect(type_[k], &QRadioButton::clicked, this, [this, k] {
            logic_.SetType(k);
            ShowPicture();
        });
    for (int k = 0; k < 4; ++k) {
        connect(local_[k], &QRadioButton::clicked, this, [this, k] { logic_.SetLocalPort(k); });
        connect(remote_[k], &QRadioButton::clicked, this, [this, k] { logic_.SetRemotePort(k); });
    }
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(setup, &QPushButton::clicked, this, [this] {
        logic_.Setup();
        ports_->setVisible(true);
    });

    // Must come before halfHeight() is read, which is false until then. A stored type of 1 starts
    // with the ports hidden; with nothing stored they are shown.
    logic_.Open();
    type_[logic_.type()]->setChecked(true);
    ShowPorts();
    ports_->setVisible(!logic_.halfHeight());
    ShowPicture();
}

void CConnectionSelectDlg::ShowPorts() {
    local_[logic_.localPort()]->setChecked(true);
    remote_[logic_.remotePort()]->setChecked(true);
}

void CConnectionSelectDlg::ShowPicture() {
    const QString name = QString::fromStdString(logic_.pictureName());
    picture_->setText(name);
    picture_->setIcon(QIcon(ConnectionPicture(name + "U")));
    picture_->setProperty("picture", name + "U");
    picture_->show();
    picture_->update();
}

// The ports are compared whatever the type. With both at index 3, the remote one becomes (3 + 1) %
// 4 = 0, so Comm1 gets checked and the next OK can succeed.
void CConnectionSelectDlg::OnOk() {
    if (logic_.Ok()) {
        accept();
    } else {
        ShowPorts();  // the remote port moved on
    }
}

int CConnectionSelectDlg::Run() {
    exec();
    return logic_.resultType();
}

}  // namespace corbel::ui

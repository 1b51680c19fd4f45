/*
 * Two modal Qt dialogs act as the visible half of their logic objects: a click copies the fields
 * into the logic's View, calls one logic method and paints the View back. RunModal first creates a
 * platform window, hands its handle to the logic's Open, fills the combo box and then runs the
 * event loop. Answers reach that window's onMessage, which passes them to the logic and repaints
 * if the logic took the message. The window has to exist before Open and outlive Close, because
 * requests and registrations name it by handle.
 */
#include "NvmDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <platform/Window.h>
#include <platform/qt/ReadOnlyField.h>
#include <platform/qt/WindowFit.h>

#include "ListControls.h"

namespace trellan {

namespace {

constexpr const char* kReadWriteTitle = "Nvm Read-Write";
constexpr const char* kApiTitle = "NVM R/W ";

QString Id(int id) { return QString::number(id); }

template <typename T>
T* Named(T* widget, int id) {
    // The object name is the control id in decimal, so the control with id 1001 is found under
    // "1001".
    widget->setObjectName(Id(id));
    return widget;
}

QLineEdit* Edit(QWidget* parent, int id, bool readOnly = false) {
    auto* e = Named(new QLineEdit(parent), id);
    platform::qt::SetReadOnlyField(*e, readOnly);
    return e;
}

// A name field, wide enough from the start for the longest text the dialog itself puts there.
QLineEdit* NameField(QWidget* parent, int id, const char* longest) {
    QLineEdit* e = Edit(parent, id, true);
    // The width is measured with the field's own font and frame, so the field must exist first. A
    // longer text that arrives later still widens it through SetText.
    e->setMinimumWidth(platform::qt::LineEditWidthFor(*e, QString::fromLatin1(longest)));
    return e;
}

QPushButton* Button(QWidget* parent, int id, const char* text) { return Named(new QPushButton(text, parent), id); }

// Puts a View text into a field, touching the widget only when the text differs. Without that test
// each repaint would reset the cursor and selection of a field the user is working in.
void SetText(QLineEdit* edit, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (edit->text() == t) return;
    edit->setText(t);
    // Editable fields keep their size; the fitting below is for fields that display a result.
    if (!edit->isReadOnly()) return;
    // What the dialog shows, it shows whole: the field (and the dialog) grows for a longer text.
    edit->setCursorPosition(0);
    platform::qt::FitFieldToText(*edit);
}

// Both buttons just end exec() with their result code. Neither sends a write: OK does not stand
// for Modify. The names "1" and "2" follow the same scheme as the numeric control ids.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName("1");
    box->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

}  // namespace

// -------------------------------------------------------------------------------------------

class CNvmReadWriteDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CNvmReadWriteDlg& d) : platform::Window({}, kReadWriteTitle), dialog_(d) {}
    // Runs for each message sent to the dialog's reply window. The logic returns false for a
    // message it does not know, and then nothing is repainted.
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (dialog_.logic_.OnMessage(message, wParam, lParam)) dialog_.Render();
        return 0;
    }

private:
    CNvmReadWriteDlg& dialog_;
};

// Builds the controls and wires the buttons but asks nothing of the logic's services: the combo
// box is still empty here and is filled by RunModal after Open.
CNvmReadWriteDlg::CNvmReadWriteDlg(NvmDialogCalls& calls, QWidget* parent) : QDialog(parent), logic_(calls) {
    setObjectName(Id(NvmReadWriteLogic::kDialogId));
    setWindowTitle(kReadWriteTitle);
    auto* grid = new QGridLayout;
    services_ = Named(new QComboBox(this), NvmReadWriteLogic::kServiceComboId);
    location_ = Edit(this, NvmReadWriteLogic::kLocationId);
    // The sample text is the one OnNotify shows for an empty answer, so that message fits without
    // the dialog growing.
    name_ = NameField(this, NvmReadWriteLogic::kNameId, "Invalid -- length = 0");
    manualServiceLabel_ = Named(new QLabel("Service Id", this), NvmReadWriteLogic::kManualServiceLabelId);
    manualService_ = Edit(this, NvmReadWriteLogic::kManualServiceId);
    manualPositionLabel_ = Named(new QLabel("Module Position", this), NvmReadWriteLogic::kManualPositionLabelId);
    manualPosition_ = Edit(this, NvmReadWriteLogic::kManualPositionId);
    grid->addWidget(new QLabel("Service", this), 0, 0);
    grid->addWidget(services_, 0, 1);
    grid->addWidget(new QLabel("Location", this), 1, 0);
    grid->addWidget(location_, 1, 1);
    grid->addWidget(name_, 2, 0, 1, 3);
    grid->addWidget(manualServiceLabel_, 3, 0);
    grid->addWidget(manualService_, 3, 1);
    grid->addWidget(manualPositionLabel_, 4, 0);
    grid->addWidget(manualPosition_, 4, 1);
    grid->addWidget(new QLabel("Current Values", this), 5, 1);
    grid->addWidget(new QLabel("New Values", this), 5, 2);
    // One grid row per value, starting at row 6 under the column headings. The left field shows
    // what was read and is read-only; the right one takes the new value.
    for (int i = 0; i < NvmReadWriteLogic::kRows; ++i) {
        labels_[i] = Named(new QLabel(this), NvmReadWriteLogic::kRowLabelIds[i]);
        current_[i] = Edit(this, NvmReadWriteLogic::kCurrentIds[i], true);
        edits_[i] = Edit(this, NvmReadWriteLogic::kNewIds[i]);
        grid->addWidget(labels_[i], 6 + i, 0);
        grid->addWidget(current_[i], 6 + i, 1);
        grid->addWidget(edits_[i], 6 + i, 2);
    }
    auto* read = Button(this, NvmReadWriteLogic::kReadId, "&Read");
    auto* modify = Button(this, NvmReadWriteLogic::kModifyId, "&Modify");
    next_ = Button(this, NvmReadWriteLogic::kNextId, "&Next >>");
    previous_ = Button(this, NvmReadWriteLogic::kPreviousId, "<< &Previous");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {read, modify, previous_, next_}) {
        // Qt makes push buttons inside a QDialog auto-default, so pressing Enter in a field could
        // otherwise trigger a read or a write.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(OkCancel(this));
    connect(read, &QPushButton::clicked, this, [this] { Command(&NvmReadWriteLogic::Read); });
    connect(modify, &QPushButton::clicked, this, [this] { Command(&NvmReadWriteLogic::Modify); });
    connect(next_, &QPushButton::clicked, this, [this] { Command(&NvmReadWriteLogic::Next); });
    connect(previous_, &QPushButton::clicked, this, [this] { Command(&NvmReadWriteLogic::Previous); });
}

// Covers a dialog destroyed while still open. After a normal RunModal the logic has already closed
// and its Close returns at once. Close comes first because it withdraws the registrations by the
// window's handle.
CNvmReadWriteDlg::~CNvmReadWriteDlg() {
    logic_.Close();
    receiver_.reset();
}

HWND CNvmReadWriteDlg::Handle() const { return receiver_ ? receiver_->handle() : 0; }

int CNvmReadWriteDlg::RunModal() {
    // A second call while the dialog runs is refused with 0, the same value as QDialog::Rejected.
    if (receiver_) return 0;
    receiver_ = std::make_unique<Receiver>(*this);
    logic_.Open(receiver_->handle());
    // Open has just built the sorted names, so the box can be filled only now; clearing it first
    // keeps a second run from doubling the entries.
    services_->clear();
    for (const std::string& s : logic_.view().services) services_->addItem(QString::fromStdString(s));
    Render();
    const int code = exec();
    // The Exit and the withdrawals need the window's handle, so the window goes after Close.
    logic_.Close();
    receiver_.reset();
    return code;
}

// Copies what the user can change into the View. The current values and the name are left out,
// since those fields are read-only and flow the other way.
void CNvmReadWriteDlg::Pull() {
    NvmReadWriteLogic::View& v = logic_.view();
    v.serviceText = services_->currentText().toStdString();
    v.location = location_->text().toStdString();
    v.manualServiceId = manualService_->text().toStdString();
    v.manualPosition = manualPosition_->text().toStdString();
    for (int i = 0; i < NvmReadWriteLogic::kRows; ++i) v.edits[i] = edits_[i]->text().toStdString();
}

// The common path of the four buttons. Pull has to come first: the logic reads its View, not the
// widgets, and Render would otherwise put older text back over what was typed.
void CNvmReadWriteDlg::Command(void (NvmReadWriteLogic::*command)()) {
    Pull();
    (logic_.*command)();
    Render();
}

// Paints the View onto the widgets. The service box is not touched, so its selection stays with
// the user; Pull reads it back by text.
void CNvmReadWriteDlg::Render() {
    const NvmReadWriteLogic::View& v = logic_.view();
    SetText(location_, v.location);
    SetText(name_, v.name);
    SetText(manualService_, v.manualServiceId);
    SetText(manualPosition_, v.manualPosition);
    for (QWidget* w :
         std::initializer_list<QWidget*>{manualServiceLabel_, manualService_, manualPositionLabel_, manualPosition_})
        w->setVisible(v.manualShown);
    for (int i = 0; i < NvmReadWriteLogic::kRows; ++i) {
        labels_[i]->setText(QString::fromStdString(v.labels[i]));
        SetText(current_[i], v.current[i]);
        SetText(edits_[i], v.edits[i]);
    }
    next_->setEnabled(v.nextEnabled);
    previous_->setEnabled(v.previousEnabled);
}

// -------------------------------------------------------------------------------------------

class CNvmApiDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CNvmApiDlg& d) : platform::Window({}, kApiTitle), dialog_(d) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (dialog_.logic_.OnMessage(message, wParam, lParam)) dialog_.Render();
        return 0;
    }

private:
    CNvmApiDlg& dialog_;
};

CNvmApiDlg::CNvmApiDlg(NvmDialogCalls& calls, QWidget* parent) : QDialog(parent), logic_(calls) {
    setObjectName(Id(NvmApiLogic::kDialogId));
    setWindowTitle(kApiTitle);
    list_ = new CExtentListBox(NvmApiLogic::kListId, this);
    min_ = Edit(this, NvmApiLogic::kMinId, true);
    max_ = Edit(this, NvmApiLogic::kMaxId, true);
    // Unlike the other value fields this one is editable, and Pull hands its text back to the
    // logic.
    current_ = Edit(this, NvmApiLogic::kCurrentId);
    nominal_ = Edit(this, NvmApiLogic::kNominalId, true);
    name_ = NameField(this, NvmApiLogic::kNameId, "No Name in Current Sequence");
    module_ = NameField(this, NvmApiLogic::kModuleId, "HighCapacityFinisher");
    locations_ = Named(new QComboBox(this), NvmApiLogic::kModuleLocationId);
    index_ = Edit(this, NvmApiLogic::kIndexId);
    readRange_ = Named(new QCheckBox("Read Range", this), NvmApiLogic::kReadRangeId);
    length_ = Edit(this, NvmApiLogic::kLengthId);
    lengthLabel_ = Named(new QLabel("Length", this), NvmApiLogic::kLengthLabelId);
    auto* readLocation = Button(this, NvmApiLogic::kReadLocationId, "Read Location");
    auto* modifyLocation = Button(this, NvmApiLogic::kModifyLocationId, "Modify Location");
    auto* displayList = Button(this, NvmApiLogic::kDisplayListId, "&Display List");
    auto* grid = new QGridLayout;
    int row = 0;
    // The order of this table is the order on screen: eight pairs fill grid rows 0 to 7, which
    // leaves row 8 for the check box and row 9 for the length.
    const std::pair<const char*, QWidget*> rows[] = {
        {"Module Location", locations_}, {"Module", module_},   {"Index", index_}, {"Name", name_},
        {"Current", current_},           {"Nominal", nominal_}, {"Min", min_},     {"Max", max_}};
    for (auto& [text, widget] : rows) {
        grid->addWidget(new QLabel(text, this), row, 0);
        grid->addWidget(widget, row++, 1);
    }
    grid->addWidget(readRange_, row++, 1, Qt::AlignLeft);  // only its box and text take the click
    // The row counter moves on after the field, not after the label, so that both share one row.
    grid->addWidget(lengthLabel_, row, 0);
    grid->addWidget(length_, row++, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {readLocation, modifyLocation, displayList}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    layout->addWidget(OkCancel(this));
    // This signal also fires when code changes the index, not just the user, which is why RunModal
    // blocks it while filling the box.
    connect(locations_, &QComboBox::currentIndexChanged, this, [this] {
        Pull();
        logic_.SelectionChanged();
        Render();
    });
    // clicked is emitted for the user's action but not for setChecked, so the setChecked in Render
    // does not call this handler again.
    connect(readRange_, &QCheckBox::clicked, this, [this] {
        Pull();
        logic_.ReadRangeToggled();
        Render();
    });
    connect(readLocation, &QPushButton::clicked, this, [this] {
        Pull();
        logic_.ReadLocation();
        Render();
    });
    connect(modifyLocation, &QPushButton::clicked, this, [this] {
        Pull();
        logic_.ModifyLocation();
        Render();
    });
    connect(displayList, &QPushButton::clicked, this, [this] {
        Pull();
        // The viewport's width leaves out the frame and a visible vertical scroll bar, so the
        // logic gets the width in which rows are really drawn.
        logic_.DisplayList(list_->viewport()->width());
        Render();
    });
}

CNvmApiDlg::~CNvmApiDlg() {
    logic_.Close();
    receiver_.reset();
}

HWND CNvmApiDlg::Handle() const { return receiver_ ? receiver_->handle() : 0; }

int CNvmApiDlg::RunModal() {
    if (receiver_) return 0;
    receiver_ = std::make_unique<Receiver>(*this);
    logic_.Open(receiver_->handle());
    {
        // Adding the first item to an empty combo box selects it and signals a change, which would
        // run SelectionChanged before the user has chosen anything. The block ends with this
        // scope, before Render.
        const QSignalBlocker block(locations_);
        locations_->clear();
        for (const std::string& s : logic_.view().moduleLocations) locations_->addItem(QString::fromStdString(s));
        // Undoes the automatic choice of the first item, so the box starts with no selection, like
        // the View's selection of -1.
        locations_->setCurrentIndex(-1);
    }
    Render();
    const int code = exec();
    logic_.Close();
    receiver_.reset();
    return code;
}

void CNvmApiDlg::Pull() {
    NvmApiLogic::View& v = logic_.view();
    // The index is -1 while nothing is chosen.
    v.selection = locations_->currentIndex();
    v.index = index_->text().toStdString();
    v.length = length_->text().toStdString();
    v.readRange = readRange_->isChecked();
    v.current = current_->text().toStdString();
}

// Paints the View onto the widgets. The module location box is left out: its entries are set once
// per run and its selection flows from the box to the View.
void CNvmApiDlg::Render() {
    const NvmApiLogic::View& v = logic_.view();
    SetText(min_, v.minimum);
    SetText(max_, v.maximum);
    SetText(current_, v.current);
    SetText(nominal_, v.nominal);
    SetText(name_, v.name);
    SetText(module_, v.module);
    SetText(index_, v.index);
    SetText(length_, v.length);
    readRange_->setChecked(v.readRange);
    // The length field and its label follow one flag, so they are enabled and greyed together.
    length_->setEnabled(v.lengthEnabled);
    lengthLabel_->setEnabled(v.lengthEnabled);
    if (list_->count() != static_cast<int>(v.list.size())) {
        list_->clear();
        for (const std::string& s : v.list) list_->addItem(QString::fromStdString(s));
    }
    list_->SetHorizontalExtent(v.listExtent);
}

}  // namespace trellan

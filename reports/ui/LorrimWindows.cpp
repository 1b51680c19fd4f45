/*
 * Builds the report tool's windows and dialogs and passes their clicks and field text to logic
 * objects that hold the decisions. The logic answers through interfaces the widgets implement, so
 * a click goes widget to logic and the result comes back as calls such as SetStatus or CloseOk.
 * Since the logic gets a reference to a widget still being built, the controls must exist before
 * its start-up calls run. Dialogs are modal and live on the stack of the function that runs them,
 * so their results are read before that function returns.
 */
#include "LorrimWindows.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "LorrimMessages.h"
#include "LorrimTexts.h"
#include "platform/MessageBox.h"
#include "platform/qt/ReadOnlyField.h"
#include "platform/qt/WindowFit.h"

#ifndef LORRIM_VERSION_TEXT
// Used only when the build does not define the macro itself; RunAboutBox needs it to exist in
// either case.
#define LORRIM_VERSION_TEXT ""
#endif

namespace lorrim {

namespace {

QString Id(int id) { return QString::number(id); }
QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// logic_ receives *this in the initializer list, while pin_ and serial_ are still unset pointers,
// so nothing may call back into the dialog until both fields are created.
PinDialog::PinDialog(LorrimClient& client, QWidget* parent) : QDialog(parent), logic_(client, *this) {
    setObjectName("102");
    setWindowTitle("Enter PIN Number");
    pin_ = new QLineEdit(this);
    pin_->setObjectName(Id(kIdPin));
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setMaxLength(12);
    serial_ = new QLineEdit(this);
    serial_->setObjectName(Id(kIdSerial));
    // QLineEdit applies the limit to setText as well as to typing, so a serial handed to
    // SetSerialField is also cut after 11 characters.
    serial_->setMaxLength(11);
    auto* verify = new QPushButton("Verify PIN", this);
    verify->setObjectName(Id(IDOK));
    verify->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(Id(IDCANCEL));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("PIN Number:", this), 0, 0);
    grid->addWidget(pin_, 0, 1);
    grid->addWidget(new QLabel("Serial Number:", this), 1, 0);
    grid->addWidget(serial_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(verify);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 2, 0, 1, 2);
    // The click does not close the dialog. It closes as accepted when the logic calls CloseOk;
    // until then it stays open for another try.
    connect(verify, &QPushButton::clicked, this,
            [this] { logic_.OnVerify(pin_->text().toStdString(), serial_->text().toStdString()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Kept last because the logic can call SetSerialField and ClearPin, which dereference the
    // fields made above.
    logic_.OnInitDialog();
}

// Disabling the field only stops editing: its text still shows and is still passed to OnVerify.
void PinDialog::SetSerialField(const std::string& text, bool enabled) {
    serial_->setText(QString::fromStdString(text));
    serial_->setEnabled(enabled);
}

void PinDialog::ClearPin() { pin_->clear(); }

ViewWidget::ViewWidget(LorrimClient& client, CLorrin32Doc& doc, QWidget* parent) : QWidget(parent), client_(client) {
    setObjectName("101");
    auto* group = new QGroupBox("Report Type", this);
    admin_ = new QRadioButton("Countrell &Administration", group);
    admin_->setObjectName(Id(kIdAdministration));
    usage_ = new QRadioButton("Countrell &Usage", group);
    usage_->setObjectName(Id(kIdUsage));
    auto* radios = new QVBoxLayout(group);
    radios->addWidget(admin_);
    radios->addWidget(usage_);
    status_ = new QLineEdit(this);
    status_->setObjectName(Id(kIdStatus));
    platform::qt::SetReadOnlyField(*status_, true);
    logon_ = new QPushButton("Logon...", this);
    logon_->setObjectName(Id(kIdLogon));
    report_ = new QPushButton("&Report", this);
    report_->setObjectName(Id(kIdReport));
    // Stays off until the logic calls EnableReport(true).
    report_->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(new QLabel("Status:", this));
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(logon_);
    buttons->addWidget(report_);
    layout->addLayout(buttons);
    // Created after the controls, whose pointers the ViewUi methods dereference, and before the
    // click handlers that use logic_ can run.
    logic_ = std::make_unique<CLorrin32View>(client, doc, *this);
    connect(logon_, &QPushButton::clicked, this, [this] { logic_->OnLogon(); });
    connect(report_, &QPushButton::clicked, this, [this] { logic_->OnReport(); });
    // clicked, unlike toggled, does not fire on setChecked, so SetReportType can set a button from
    // the logic without being reported back as a user's choice.
    connect(admin_, &QRadioButton::clicked, this, [this] { logic_->OnReportType(0); });
    connect(usage_, &QRadioButton::clicked, this, [this] { logic_->OnReportType(1); });
}

ViewWidget::~ViewWidget() = default;

void ViewWidget::SetStatus(const std::string& text) { status_->setText(QString::fromStdString(text)); }
// repaint draws at once instead of waiting for the event loop, so a new status shows even when a
// blocking call follows.
void ViewWidget::RepaintStatus() { status_->repaint(); }
void ViewWidget::EnableLogon(bool on) { logon_->setEnabled(on); }
void ViewWidget::EnableReport(bool on) { report_->setEnabled(on); }
// 0 selects administration and any other value usage. The buttons share a parent, so checking one
// unchecks the other.
void ViewWidget::SetReportType(int type) { (type == 0 ? admin_ : usage_)->setChecked(true); }
void ViewWidget::EnableRadios(bool on) {
    admin_->setEnabled(on);
    usage_->setEnabled(on);
}
// Acts on the whole form. A control that was disabled by itself, such as Report, stays disabled
// when the form is enabled again.
void ViewWidget::EnableView(bool on) { setEnabled(on); }
// Qt keeps override cursors on a stack: each call with true needs one with false, or the wait
// cursor stays for the whole application.
void ViewWidget::SetWaitCursor(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
void ViewWidget::SizeFrameToForm() {
    QWidget* frame = window();
    if (!frame) return;
    frame->adjustSize();
    // The form alone is narrower than the frame's caption: the frame is as wide as its caption.
    platform::qt::FitTitle(*frame);
}

// Three outcomes: no value when the dialog was cancelled, otherwise true or false as the logic's
// rights. They are read while the dialog, which owns that logic, still exists.
std::optional<bool> ViewWidget::RunPinDialog() {
    PinDialog dialog(client_, this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Logic().Rights();
}

// The logic belongs to the caller and must outlive the dialog. It supplies the starting values and
// receives the edits through Pull.
SaveReportDialog::SaveReportDialog(SaveReportDlgLogic& logic, QWidget* parent) : QDialog(parent), logic_(logic) {
    setObjectName("104");
    setWindowTitle("Save Report");
    auto* group = new QGroupBox("Report Save Format", this);
    access_ = new QRadioButton(Q(text::kAccessFormat), group);
    access_->setObjectName(Id(kIdAccessFormat));
    csv_ = new QRadioButton(Q(text::kCsvFormat), group);
    csv_->setObjectName(Id(kIdCsvFormat));
    (logic.Format() == kFormatCsv ? csv_ : access_)->setChecked(true);
    auto* radios = new QVBoxLayout(group);
    radios->addWidget(access_);
    radios->addWidget(csv_);
    auto* source = new QLineEdit(QString::fromStdString(logic.Source()), this);
    source->setObjectName(Id(kIdSource));
    platform::qt::SetReadOnlyField(*source, true);
    // The source is the report database in the suite folder: its whole path shows.
    platform::qt::FitFieldToText(*source);
    destination_ = new QLineEdit(QString::fromStdString(logic.Destination()), this);
    destination_->setObjectName(Id(kIdDestination));
    // As the source: a path shows whole, its start included, also after a browse. It starts as
    // wide as the source's path, a typical one, and grows with a longer one as it is typed.
    destination_->setMinimumWidth(
        std::max(source->minimumWidth(), platform::qt::LineEditWidthFor(*destination_, source->text())));
    platform::qt::FitFieldToText(*destination_);
    // textChanged also fires for setText, so a path set by the logic is refitted like a typed one.
    connect(destination_, &QLineEdit::textChanged, this, [this] { platform::qt::FitFieldToText(*destination_); });
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName(Id(kIdBrowse));
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName(Id(IDOK));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(Id(IDCANCEL));
    auto* grid = new QGridLayout(this);
    grid->addWidget(group, 0, 0, 1, 3);
    grid->addWidget(new QLabel("Source File:", this), 1, 0);
    grid->addWidget(source, 1, 1, 1, 2);
    grid->addWidget(new QLabel("Destination File:", this), 2, 0);
    grid->addWidget(destination_, 2, 1);
    grid->addWidget(browse, 2, 2);
    grid->addWidget(ok, 3, 1);
    grid->addWidget(cancel, 3, 2);
    connect(browse, &QPushButton::clicked, this, [this] {
        // Copies the fields first, so that Browse works from the format and path now on screen;
        // otherwise the setText below could replace a typed path with an older one.
        Pull();
        logic_.Browse();
        destination_->setText(QString::fromStdString(logic_.Destination()));
        platform::qt::FitFieldToText(*destination_);
        // setText leaves the cursor at the end, which would scroll a long path to its tail.
        destination_->setCursorPosition(0);
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        Pull();
        // On false the dialog stays open with the logic's current destination in the field. accept
        // only hides the dialog and sets its result, so the next line is still valid after it.
        if (logic_.Ok()) accept();
        destination_->setText(QString::fromStdString(logic_.Destination()));
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SaveReportDialog::Pull() {
    logic_.SetFormat(csv_->isChecked() ? kFormatCsv : kFormatAccess);
    logic_.SetDestination(destination_->text().toStdString());
}

std::optional<std::string> QtFileChooser::ChooseSaveName(SaveFormat format, const std::string& current) {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::ReadOnly, false);
    // A double negative: with this option false, Qt asks before an existing file is chosen.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (format == kFormatAccess) {
        // Added only to a name without an extension: "june" comes back as "june.mdb". For CSV no
        // suffix is set here.
        dialog.setDefaultSuffix("mdb");
        dialog.setNameFilter("Access Files (*.mdb)");
    }
    if (!current.empty()) dialog.selectFile(QString::fromStdString(current));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

// The return value tells only whether the dialog was accepted; the chosen format and destination
// remain in the caller's logic object.
bool QtSaveDialogRunner::Run(SaveReportDlgLogic& logic) {
    SaveReportDialog dialog(logic, parent_);
    return dialog.exec() == QDialog::Accepted;
}

void RunAboutBox(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName("100");
    dialog.setWindowTitle("About Lorrim");
    const QString version = Q(LORRIM_VERSION_TEXT);
    // For example, "3.2.118" gives release 3 and build 118, while "3.2" has no third part and
    // leaves the build blank.
    const QStringList parts = version.split('.');
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(Q(text::kAppTitle), &dialog));
    auto* release = new QLabel("Release: " + (parts.size() > 0 ? parts[0] : QString()), &dialog);
    release->setObjectName("release");
    auto* full = new QLabel("Version: " + version, &dialog);
    full->setObjectName("version");
    auto* build = new QLabel("Build: " + (parts.size() > 2 ? parts[2] : QString()), &dialog);
    build->setObjectName("build");
    layout->addWidget(release);
    layout->addWidget(full);
    layout->addWidget(build);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setObjectName(Id(IDOK));
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
}

MainWindow::MainWindow(LorrimClient& client, CLorrin32Doc& doc, CPrintEngine& engine) : doc_(doc), engine_(engine) {
    setObjectName("MainFrame");
    setWindowTitle(Q(text::kFrameCaption));
    frame_ = std::make_unique<CMainFrame>(client, *this);
    // Owned by Qt through its parent, hence the raw pointer; do not delete it.
    view_ = new ViewWidget(client, doc, this);
    setCentralWidget(view_);
    QMenu* file = menuBar()->addMenu("&File");
    QAction* setup = file->addAction("&Setup...");
    setup->setObjectName(Id(kMenuSetup));
    setup->setEnabled(false);
    QAction* printSetup = file->addAction("&Print Setup...");
    printSetup->setObjectName(Id(kMenuPrintSetup));
    QAction* save = file->addAction("S&ave Report...");
    save->setObjectName(Id(kMenuSaveReport));
    file->addSeparator();
    QAction* exit = file->addAction("E&xit");
    exit->setObjectName(Id(kMenuExit));
    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = help->addAction("&About Report Software...");
    about->setObjectName(Id(kMenuAbout));
    connect(printSetup, &QAction::triggered, this, [this] { engine_.PageSetup(this); });
    connect(save, &QAction::triggered, this, [this] { SaveReportCommand(); });
    // Exit goes through close, so it reaches closeEvent and the onClose hook just as the title
    // bar's button does.
    connect(exit, &QAction::triggered, this, &QWidget::close);
    connect(about, &QAction::triggered, this, [this] { RunAboutBox(this); });
    runner_ = std::make_unique<QtSaveDialogRunner>(this);
    chooser_ = std::make_unique<QtFileChooser>(this);
    // Comes after the view and menus because the frame logic can call EnableFrame, which uses
    // both.
    frame_->OnCreate();
}

MainWindow::~MainWindow() = default;

// Both must be non-null: SaveReportCommand dereferences them without a check.
void MainWindow::SetSaveSeams(std::unique_ptr<SaveDialogRunner> runner, std::unique_ptr<FileChooser> chooser) {
    runner_ = std::move(runner);
    chooser_ = std::move(chooser);
}

void MainWindow::SaveReportCommand() {
    SaveReport(doc_.reportPrinted, view_->Logic().ReportDatabase(), *runner_, *chooser_);
}

// Disables the contents and the menu, not the window itself, which can still be moved and closed.
void MainWindow::EnableFrame(bool on) {
    centralWidget()->setEnabled(on);
    menuBar()->setEnabled(on);
}

void MainWindow::ShowNormal() {
    showNormal();
    raise();
}

// Qt sends a show event each time the window is shown, also on restoring from minimized, so OnShow
// can run more than once.
void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    frame_->OnShow();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (onClose) onClose();
    // Cleared after its run, so a later close event does not shut down the view and document a
    // second time.
    onClose = nullptr;
    QMainWindow::closeEvent(e);
}

}  // namespace lorrim

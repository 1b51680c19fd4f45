/*
 * Puts two Qt dialogs over their logic classes: the list of paper trays and the editor of one
 * tray. Each owns a separate message window whose handler passes messages to the logic and calls
 * Render when the logic took them. User input goes the same way, into the logic first and then
 * back through Render, so the widgets hold no state of their own that counts. The message window
 * must exist before the logic is opened and outlive the logic's closing call. Hiding the list
 * dialog keeps its window and its reads alive, while CloseRequest ends both.
 */
#include "TrayDialogs.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <platform/MessageBox.h>
#include <platform/Messages.h>
#include <platform/qt/ReadOnlyField.h>

#include "ListControls.h"
#include "ManagerPictures.h"

namespace trellan {
namespace {

constexpr Qt::WindowFlags kTopmostDialog =
    Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
constexpr char kTrayTitle[] = "Paper Tray Configuration";
constexpr char kModifyTitle[] = "Modify Attributes - Tray";
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kRowGrey = 0xC0C0C0;

// The header buttons over the list, left to right: id, text, width in pixels.
struct HeaderRow {
    int id;
    const char* text;
    int width;
};
constexpr HeaderRow kHeaders[] = {
    {TrayConfigLogic::kModuleHeaderId, "Module", 120}, {TrayConfigLogic::kIdHeaderId, "Id", 36},
    {TrayConfigLogic::kLengthHeaderId, "Length", 56},  {TrayConfigLogic::kWidthHeaderId, "Width", 56},
    {TrayConfigLogic::kWeightHeaderId, "Weight", 56},  {TrayConfigLogic::kColorHeaderId, "Color", 96},
    {TrayConfigLogic::kTypeHeaderId, "Type", 120},
};
constexpr int kMargin = 8;
constexpr int kHeaderHeight = 22;
constexpr int kListHeight = 220;

QComboBox* Combo(QWidget* parent, int id) {
    auto* c = new QComboBox(parent);
    // The control's number serves as its object name, so a widget can be found by the id the logic
    // class declares.
    c->setObjectName(QString::number(id));
    return c;
}

QLineEdit* Edit(QWidget* parent, int id) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    return e;
}

void Fill(QComboBox& combo, const ModifyTrayLogic::Combo& model) {
    // Filling is not a choice by the user, so the combo's signals are held back until this
    // function returns.
    const QSignalBlocker block(&combo);
    if (combo.count() != static_cast<int>(model.items.size())) {
        combo.clear();
        for (const std::string& item : model.items) combo.addItem(QString::fromStdString(item));
    }
    // Set after the items, because Qt selects the first item by itself when one is added to an
    // empty combo. An index of -1 shows no choice.
    combo.setCurrentIndex(model.selection);
    combo.setEnabled(model.enabled);
}

void SetText(QLineEdit& edit, const std::string& text) {
    const QString t = QString::fromStdString(text);
    // Render runs after each keystroke, and setText moves the cursor to the end; skipping an equal
    // text lets the user go on typing in the middle.
    if (edit.text() != t) edit.setText(t);  // setText never counts as the engineer's edit
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Modify Attributes - Tray

CModifyTrayDlg::CModifyTrayDlg(TrayCalls& calls, SysCfgLookup lookup, const CTrayInfo& record, QWidget* parent)
    : QDialog(parent, kTopmostDialog), logic_(calls, std::move(lookup), record) {
    setObjectName(QString::number(ModifyTrayLogic::kDialogId));
    setWindowTitle(kModifyTitle);
    size_ = Combo(this, ModifyTrayLogic::kSizeComboId);
    assignment_ = Combo(this, ModifyTrayLogic::kAssignmentComboId);
    mediumType_ = Combo(this, ModifyTrayLogic::kMediumTypeComboId);
    color_ = Combo(this, ModifyTrayLogic::kColorComboId);
    length_ = Edit(this, ModifyTrayLogic::kLengthId);
    width_ = Edit(this, ModifyTrayLogic::kWidthId);
    weight_ = Edit(this, ModifyTrayLogic::kWeightId);
    priority_ = Edit(this, ModifyTrayLogic::kPriorityId);
    apply_ = new QPushButton("Apply", this);
    apply_->setObjectName(QString::number(ModifyTrayLogic::kApplyId));
    // Buttons in a QDialog are auto-default unless told otherwise; switched off here and for
    // Cancel, so that Enter stays with OK.
    apply_->setAutoDefault(false);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName(QString::number(IDOK));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(IDCANCEL));
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    int row = 0;
    // The label and its field share a row, and the counter moves on only with the second, so the
    // order of the calls below is the order on screen.
    const auto add = [&](const char* label, QWidget* w) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(w, row++, 1);
    };
    add("Paper Size", size_);
    add("Length (mm)", length_);
    add("Width (mm)", width_);
    add("Weight (gsm)", weight_);
    add("Color", color_);
    add("Media Type", mediumType_);
    add("Tray Type", assignment_);
    add("Priority", priority_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    const auto picked = [this](QComboBox* combo, void (ModifyTrayLogic::*pick)(int)) {
        // The activated signal comes only from the user's choice, so the index that Render sets
        // does not return here as a pick. The method pointer is captured by value, since the
        // parameter is gone when the signal fires.
        connect(combo, &QComboBox::activated, this, [this, pick](int index) {
            (logic_.*pick)(index);
            Render();
        });
    };
    picked(size_, &ModifyTrayLogic::PickSize);
    picked(assignment_, &ModifyTrayLogic::PickAssignment);
    picked(mediumType_, &ModifyTrayLogic::PickMediumType);
    picked(color_, &ModifyTrayLogic::PickColor);
    const auto edited = [this](QLineEdit* edit, void (ModifyTrayLogic::*change)(const std::string&)) {
        // Like activated, textEdited is silent for changes made by the program, so a text that the
        // logic rewrites is not fed back as an edit.
        connect(edit, &QLineEdit::textEdited, this, [this, change](const QString& text) {
            (logic_.*change)(text.toStdString());
            Render();
        });
    };
    edited(length_, &ModifyTrayLogic::EditLength);
    edited(width_, &ModifyTrayLogic::EditWidth);
    edited(weight_, &ModifyTrayLogic::EditWeight);
    edited(priority_, &ModifyTrayLogic::EditPriority);
    connect(apply_, &QPushButton::clicked, this, [this] {
        logic_.Apply();
        Render();
    });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// On its usual way out RunModal has done both steps already; they are repeated for an exit that
// skipped its last lines, such as an exception.
CModifyTrayDlg::~CModifyTrayDlg() {
    logic_.Closed();
    window_.reset();
}

int CModifyTrayDlg::RunModal() {
    // A window that exists means a run is in progress, so a nested call counts as cancelled and
    // leaves the first undisturbed.
    if (window_) return IDCANCEL;
    window_ = std::make_unique<DialogWindow>(kModifyTitle, [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (!logic_.OnMessage(m, w, l)) return 0;
        Render();
        return 1;
    });
    // The logic needs the handle, so the window is made first. Render then fills the controls
    // before the dialog appears.
    logic_.Open(window_->handle());
    Render();
    // Runs an event loop of its own until OK or Cancel; messages for the window are handled inside
    // this call.
    const int code = exec();
    // Closed runs while the handle is still valid; only then is the window destroyed.
    logic_.Closed();
    window_.reset();
    return code == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Copies the whole view to the widgets each time, so a change in the logic needs no note of which
// field it touched.
void CModifyTrayDlg::Render() {
    const ModifyTrayLogic::View& v = logic_.view();
    Fill(*size_, v.size);
    Fill(*assignment_, v.assignment);
    Fill(*mediumType_, v.mediumType);
    Fill(*color_, v.color);
    SetText(*length_, v.length);
    SetText(*width_, v.width);
    SetText(*weight_, v.weight);
    SetText(*priority_, v.priority);
    platform::qt::SetReadOnlyField(*length_, v.sizeEditsReadOnly);
    platform::qt::SetReadOnlyField(*width_, v.sizeEditsReadOnly);
    apply_->setEnabled(v.applyEnabled);
}

// ---------------------------------------------------------------------------------------------
// Paper Tray Configuration

CTrayConfigDlg::CTrayConfigDlg(TrayCalls& calls, SysCfgLookup lookup, QWidget* parent)
    : QDialog(parent, kTopmostDialog), calls_(calls), lookup_(lookup), logic_(calls, table_, std::move(lookup)) {
    setObjectName(QString::number(TrayConfigLogic::kDialogId));
    setWindowTitle(kTrayTitle);
    // Runs along the headers and ends at their right edge: the widths add up to 540, so from a
    // margin of 8 it reaches 548. The list is then 540 wide and the dialog 556.
    int x = kMargin;
    for (const HeaderRow& h : kHeaders) {
        auto* b = new QPushButton(h.text, this);
        b->setObjectName(QString::number(h.id));
        b->setAutoDefault(false);
        b->setGeometry(x, kMargin, h.width, kHeaderHeight);
        x += h.width;
    }
    list_ = new CCustomListBox(TrayConfigLogic::kListId, this);
    list_->setGeometry(kMargin, kMargin + kHeaderHeight, x - kMargin, kListHeight);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Below the list, the word that a read was cut (answers given up): the list is not all.
    readFailed_ = new QLabel(this);
    readFailed_->setObjectName("readFailed");
    const int lineHeight = readFailed_->fontMetrics().height() + 4;
    readFailed_->setGeometry(kMargin, kMargin + kHeaderHeight + kListHeight + 2, x - kMargin, lineHeight);
    setFixedSize(x + kMargin, kMargin * 2 + kHeaderHeight + kListHeight + 2 + lineHeight);
    // The column ids follow the headers' order, which must also be the order of the cells in a
    // logic row, since Render matches cells and widths by position.
    std::vector<int> ids;
    for (const HeaderRow& h : kHeaders) ids.push_back(h.id);
    list_->SetColumns(ids);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Modify(); });
}

CTrayConfigDlg::~CTrayConfigDlg() {
    // The logic withdraws its registrations with the window's handle, so this comes before the
    // window is destroyed.
    logic_.Destroyed();
    window_.reset();
}

// Answered from the records of the table and not from the list widget, so it does not depend on
// the dialog being visible.
bool CTrayConfigDlg::ByTrayId(const orvelxdr::TrayId& id, orvelxdr::MarkTrayAVPSeq& out) {
    return table_.ByTrayId(id, out);
}
bool CTrayConfigDlg::ByMediumSize(const orvelxdr::MediumSize& size, orvelxdr::MarkTrayAVPSeq& out) {
    return table_.ByMediumSize(size, out);
}
void CTrayConfigDlg::SetCompletionTarget(HWND window, UINT message) { logic_.SetCompletionTarget(window, message); }
void CTrayConfigDlg::ClearCompletionTarget() { logic_.ClearCompletionTarget(); }

void CTrayConfigDlg::Create() {
    // The handler returns 1 for a message the logic took and 0 for one it left; only the first
    // redraws.
    window_ = std::make_unique<DialogWindow>(kTrayTitle, [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // The answers and events come sent by the client library's relay thread of this process,
        // lParam its decoded record; a post of another process carries no record of this process.
        if (DropPostFromOtherProcess(kTrayTitle, m)) return 0;
        if (!logic_.OnMessage(m, w, l)) return 0;
        Render();
        return 1;
    });
    closeAllowed_ = false;
    logic_.Created(window_->handle());
}

// Either branch posts one read: Create does so through the logic, and an existing window gets the
// message here. The dialog is not shown.
void CTrayConfigDlg::CreateHiddenOrRead() {
    if (!window_) {
        Create();
        return;
    }
    PostMessage(window_->handle(), TrayConfigLogic::kRefresh, 0, 0);
}

// Hiding leaves the message window in place. Showing starts a fresh read each time, so the list
// may first appear with the old rows and then refill.
void CTrayConfigDlg::Show(bool show) {
    if (!show) {
        hide();
        return;
    }
    if (!window_)
        Create();
    else
        PostMessage(window_->handle(), TrayConfigLogic::kRefresh, 0, 0);
    showNormal();
    raise();
}

// The full end, unlike hiding: the logic clears its rows and the window goes, and the last Render
// empties the list to match. A later Show or CreateHiddenOrRead makes a new window.
void CTrayConfigDlg::CloseRequest() {
    closeAllowed_ = true;
    hide();
    logic_.Destroyed();
    window_.reset();
    Render();
}

// QDialog calls this for the Escape key; like the close box, it only hides, and reads go on.
void CTrayConfigDlg::reject() { hide(); }

void CTrayConfigDlg::closeEvent(QCloseEvent* event) {
    // The close box hides the dialog; its window stays for the tray queries.
    event->ignore();
    hide();
}

void CTrayConfigDlg::Modify() {
    // The editor runs a nested event loop in which another double click could arrive; the flag
    // keeps it to one editor at a time.
    if (modifying_) return;
    // The record is a copy, so a read that refills the table meanwhile does not change what the
    // editor was opened with.
    const std::optional<CTrayInfo> record = logic_.RecordForModify(SelectedRow(*list_));
    if (!record) return;
    modifying_ = true;
    {
        // The inner block destroys the editor before the flag is cleared and the new read is
        // posted.
        CModifyTrayDlg dialog(calls_, lookup_, *record, this);
        dialog.RunModal();
    }
    modifying_ = false;
    // Read again whatever button ended the editor. The window is tested because it may have been
    // closed during the nested loop.
    if (window_) PostMessage(window_->handle(), TrayConfigLogic::kRefresh, 0, 0);
}

void CTrayConfigDlg::Render() {
    const std::vector<TrayConfigLogic::Row>& rows = logic_.rows();
    // Fewer rows than the list holds means a new read has begun, so the list starts over.
    // Otherwise only the rows beyond its count are added: with 2 listed and 3 in the logic, just
    // index 2 is built. Rows already listed are not rewritten, which relies on the logic only
    // appending between two clears.
    if (list_->rowCount() > static_cast<int>(rows.size())) list_->ResetRows();
    const std::vector<std::uint32_t>& widths = list_->columnWidths();
    for (std::size_t r = static_cast<std::size_t>(list_->rowCount()); r < rows.size(); ++r) {
        auto row = std::make_unique<CRow>();
        for (std::size_t c = 0; c < rows[r].cells.size(); ++c) {
            const TrayConfigLogic::Cell& cell = rows[r].cells[c];
            // A cell without a matching column gets a width of 0 instead of reading past the
            // widths.
            const std::uint32_t width = c < widths.size() ? widths[c] : 0;
            if (cell.bitmapCell)
                row->AddCell(std::make_unique<CBitmapCell>(width, kBlack, kRowGrey, cell.fill, cell.text, cell.bitmap,
                                                           TrayBitmap(cell.bitmap)));
            else
                row->AddCell(std::make_unique<CTextCell>(width, kBlack, kRowGrey, cell.fill, cell.text));
        }
        list_->AddRow(std::move(row), false);
    }
    list_->viewport()->update();
    const int missing = logic_.traysMissing();
    // Set on each redraw, so a new read that starts with no tray missing also removes the old
    // warning. One missing tray gives "1 tray did not answer", three give "3 trays did not
    // answer".
    readFailed_->setText(missing == 0
                             ? QString()
                             : QString("The tray read failed: %1 tray%2 did not answer; the list is not complete.")
                                   .arg(missing)
                                   .arg(missing == 1 ? "" : "s"));
}

}  // namespace trellan

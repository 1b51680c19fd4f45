/*
 * Shows the machine's jobs as lines in a list and passes the user's commands to the logic, which
 * holds the job table. Messages reach Receiver, go through logic_.OnMessage and, when handled, end
 * in Render, which copies the changed lines into the list. The buttons, a double click and the
 * popup go through OnCommand and end in the same Render. The header buttons must be laid out
 * before their positions become tab stops, and the receiver must exist before logic_.Open gets its
 * handle.
 */
#include "JobQueueDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <platform/Window.h>
#include <platform/qt/ReadOnlyField.h>

#include "DialogWindow.h"
#include "ListControls.h"

namespace trellan {

CJobDetailsDlg::CJobDetailsDlg(const std::string& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(JobQueueLogic::kDetailsDialogId));
    setWindowTitle("Job Details");
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QString::number(JobQueueLogic::kDetailsEditId));
    platform::qt::SetReadOnlyField(*edit_, true);
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    // The last line's ending would show as an empty line below the details, so one newline is
    // taken off.
    if (shown.endsWith('\n')) shown.chop(1);
    edit_->setPlainText(shown);
    // Twenty average characters put the values in one column: the longest label, "Est. Completion
    // At:", has 19.
    edit_->setTabStopDistance(edit_->fontMetrics().averageCharWidth() * 20);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    resize(420, 300);
}

QString CJobDetailsDlg::shownText() const { return edit_->toPlainText(); }

class CJobQueueDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CJobQueueDlg& dialog) : platform::Window({}, "Job Queue"), dialog_(dialog) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Checked before the logic runs, because the logic reads lParam as a pointer into this
        // process.
        if (DropPostFromOtherProcess("Job Queue", message)) return 0;
        if (dialog_.logic_.OnMessage(message, wParam, lParam)) dialog_.Render();
        return 0;
    }

private:
    CJobQueueDlg& dialog_;
};

// Draws a line's tab-separated fields at the dialog's tab stops (dialog units: a quarter of the
// average character width).
class CJobQueueDlg::TabDelegate : public QStyledItemDelegate {
public:
    TabDelegate(CJobQueueDlg& dialog, QObject* parent) : QStyledItemDelegate(parent), dialog_(dialog) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QStringList fields = o.text.split('\t');
        o.text.clear();
        // The item's background and selection only; the fields are drawn below.
        QStyle* style = o.widget ? o.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
        // The unit the tab stops were measured in (the header's font), whatever font the list has,
        // so that the fields stand under their headings in the small font too.
        const int unit = dialog_.tabUnit();
        painter->save();
        painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        int x = option.rect.left() + 2;
        for (int k = 0; k < fields.size(); ++k) {
            // The first field starts at the row's edge, field k at stop k - 1. A stop of 38 with a
            // unit of 6 gives 38 * 6 / 4 = 57 pixels. The cap at 2 keeps a fifth field, from a tab
            // inside a name, within the three stops.
            if (k > 0) x = option.rect.left() + 2 + dialog_.tabStops()[std::min(k - 1, 2)] * unit / 4;
            painter->drawText(QRect(x, option.rect.top(), option.rect.right() - x, option.rect.height()),
                              Qt::AlignVCenter | Qt::AlignLeft, fields[k]);
        }
        painter->restore();
    }

private:
    CJobQueueDlg& dialog_;
};

namespace {

QPushButton* Button(QWidget* parent, int id, const char* text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    // Qt makes a dialog's push buttons auto-default, so Enter could press one of them without
    // this.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

CJobQueueDlg::CJobQueueDlg(DialogCalls& calls, HWND owner, QWidget* parent)
    : CResizableScrollDlg(JobQueueLogic::kDialogId, parent), logic_(calls) {
    setWindowTitle("Job Queue");
    QWidget* body = this->body();
    auto* headers = new QHBoxLayout;
    headers->setSpacing(0);
    QPushButton* idHeader = Button(body, JobQueueLogic::kHeaderIdId, "Id");
    QPushButton* typeHeader = Button(body, JobQueueLogic::kHeaderTypeId, "Type");
    QPushButton* nameHeader = Button(body, JobQueueLogic::kHeaderNameId, "Name");
    QPushButton* statusHeader = Button(body, JobQueueLogic::kHeaderStatusId, "Job Status");
    headers->addWidget(idHeader, 1);
    headers->addWidget(typeHeader, 2);
    headers->addWidget(nameHeader, 3);
    headers->addWidget(statusHeader, 3);
    list_ = new CJobListBox(JobQueueLogic::kListId, body);
    list_->setItemDelegate(new TabDelegate(*this, list_));
    list_->onCommand = [this](int command) { OnCommand(command); };
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnCommand(JobQueueLogic::kCmdDetails); });
    smallFont_ = new QCheckBox("Small Font", body);
    smallFont_->setObjectName(QString::number(JobQueueLogic::kSmallFontId));
    connect(smallFont_, &QCheckBox::toggled, this, [this](bool on) { SetSmallFont(on); });
    QPushButton* update = Button(body, JobQueueLogic::kUpdateId, "&Update");
    QPushButton* details = Button(body, JobQueueLogic::kDetailsId, "&Details");
    QPushButton* cancel = Button(body, JobQueueLogic::kCancelId, "Cancel");
    connect(update, &QPushButton::clicked, this, [this] { OnCommand(JobQueueLogic::kUpdateId); });
    connect(details, &QPushButton::clicked, this, [this] { OnCommand(JobQueueLogic::kDetailsId); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCommand(JobQueueLogic::kCancelId); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(update);
    buttons->addWidget(details);
    buttons->addWidget(smallFont_);
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(body);
    layout->addLayout(headers);
    layout->setSpacing(0);
    layout->addWidget(list_);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    body->setFixedSize(520, 300);
    FinishLayout();
    // Places the header buttons now. Their x() is read a few lines down, and before the layout has
    // run it would not yet hold their columns.
    body->layout()->activate();

    normalFont_ = list_->font();
    smallFontFace_ = normalFont_;
    smallFontFace_.setFamily("Arial");
    smallFontFace_.setPixelSize(10);
    const QFontMetrics idMetrics(idHeader->font());
    tabUnit_ = std::max(1, idMetrics.averageCharWidth());
    tabStops_ = JobTabStops(idHeader->x(), typeHeader->x(), nameHeader->x(), statusHeader->x(), tabUnit_);

    receiver_ = std::make_unique<Receiver>(*this);
    logic_.Open(receiver_->handle(), owner);
    Render();
}

// Does nothing after End, which has closed the logic already. Otherwise it runs while receiver_
// still exists, so the registration is withdrawn for a live window.
CJobQueueDlg::~CJobQueueDlg() { logic_.Close(); }

HWND CJobQueueDlg::Handle() const { return receiver_ ? receiver_->handle() : 0; }

void CJobQueueDlg::SetSmallFont(bool on) {
    list_->setFont(on ? smallFontFace_ : normalFont_);
    list_->viewport()->update();
}

// Takes the logic's changes, so a second call without new ones leaves the list alone. A full
// change rebuilds the list and drops the selection.
void CJobQueueDlg::Render() {
    const auto& lines = logic_.view().lines;
    const JobQueueLogic::Changes changes = logic_.TakeChanges();
    if (changes.all) {
        list_->clear();
        for (const std::string& line : lines) list_->addItem(QString::fromStdString(line));
    } else {
        // Lines already shown keep their items (and the selection); new ones are appended.
        for (std::size_t index : changes.lines) {
            if (index >= lines.size()) continue;
            const QString text = QString::fromStdString(lines[index]);
            if (static_cast<int>(index) < list_->count())
                list_->item(static_cast<int>(index))->setText(text);
            else
                while (list_->count() <= static_cast<int>(index))
                    list_->addItem(QString::fromStdString(lines[static_cast<std::size_t>(list_->count())]));
        }
    }
    if (logic_.view().closing) End();
}

void CJobQueueDlg::OnCommand(int command) {
    if (command == JobQueueLogic::kUpdateId) {
        logic_.Update();
    } else if (command == JobQueueLogic::kCancelId) {
        // Sets the closing flag; the Render below sees it and calls End.
        logic_.Cancel();
    } else if (const auto text = logic_.OnCommand(command, SelectedRow(*list_))) {
        if (runDetails) {
            runDetails(*text);
        } else {
            // The text is a copy made before the box opens, so transfers that arrive while exec
            // runs its own event loop change the list but not the details shown.
            CJobDetailsDlg details(*text, this);
            details.exec();
        }
    }
    Render();
}

void CJobQueueDlg::showEvent(QShowEvent* event) {
    CResizableScrollDlg::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore after minimising, and do
    // not ask for the list again.
    if (!event->spontaneous() && receiver_) {
        logic_.Update();
        Render();
    }
}

void CJobQueueDlg::End() {
    // More than one way of closing can reach this, so the flag lets the steps below run once.
    if (ending_) return;
    ending_ = true;
    logic_.Close();
    hide();
    // Deletion waits for the event loop, because End can run inside a handler of this dialog's own
    // button or receiver, which would otherwise be destroyed while still executing.
    deleteLater();
}

void CJobQueueDlg::reject() { End(); }

void CJobQueueDlg::closeEvent(QCloseEvent* event) {
    event->accept();
    End();
}

}  // namespace trellan

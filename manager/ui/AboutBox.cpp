/*
 * Builds the program's icon in memory and runs the About dialog around it. ProgramIcon paints into
 * a pixmap, so it needs a running GUI application but no image file; RunAboutBox uses that one
 * icon for both title bar and picture, then blocks until the dialog closes.
 */
#include "AboutBox.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <platform/MessageBox.h>

namespace trellan {

QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(20, 90, 80));
    QPainter p(&pixmap);
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, "T32");
    return QIcon(pixmap);
}

int RunAboutBox(QWidget* parent) {
    QDialog dialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setObjectName("100");
    dialog.setWindowTitle("About Trellan32");
    const QIcon icon = ProgramIcon();
    dialog.setWindowIcon(icon);
    auto* picture = new QLabel(&dialog);
    picture->setObjectName("icon");
    picture->setPixmap(icon.pixmap(32, 32));
    auto* version = new QLabel("Trellan32 Version 1.0", &dialog);
    version->setObjectName("version");
    auto* ok = new QPushButton("OK", &dialog);
    ok->setObjectName(QString::number(IDOK));
    ok->setDefault(true);
    // The row has no parent until addLayout below hands it to the dialog's layout.
    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addWidget(version, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(IDOK); });
    const int code = dialog.exec();
    // Escape and the title bar's close end exec with QDialog::Rejected (0), which becomes IDCANCEL
    // here.
    return code == IDOK ? IDOK : IDCANCEL;
}

}  // namespace trellan

/*
 * Looks up the configured help file and hands it with the context number to an installed hook, or
 * else to the desktop.
 */
#include "DialogHelp.h"

#include <QDesktopServices>
#include <QUrl>

#include <Ambrel32.h>
#include <platform/paths.h>

namespace trellan {
namespace {

HelpOpener& Opener() {
    static HelpOpener opener;
    return opener;
}

}  // namespace

HelpOpener SetHelpOpener(HelpOpener opener) {
    HelpOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

void OpenDialogHelp(int context) {
    char file[AMBREL_TEXT_SIZE] = {};
    GetTkvProfileString("HELP", "HELPFILE", "", file, sizeof file);
    if (!file[0]) return;
    if (Opener()) {
        Opener()(file, context);
        return;
    }
    // Only this branch translates the path; the hook gets the setting as it was read.
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(platform::TranslatePath(file)));
    url.setFragment(QString::number(context));
    QDesktopServices::openUrl(url);
}

}  // namespace trellan

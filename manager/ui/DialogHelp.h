// Help for the manager's dialogs: the file HELP HELPFILE of the setup file names, opened at a
// context; nothing when the setting is empty. The opening goes through a hook so that tests see
// the file and context instead of a browser; by default the desktop opens the file with the
// context as its fragment ("#19").
#pragma once

#include <functional>
#include <string>

namespace trellan {

using HelpOpener = std::function<void(const std::string& file, int context)>;

// Installs opener (empty: the desktop's) and returns the previous one.
HelpOpener SetHelpOpener(HelpOpener opener);
void OpenDialogHelp(int context);

}  // namespace trellan

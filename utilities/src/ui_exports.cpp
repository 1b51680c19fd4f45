// The exported message box, launcher and password dialog.
#include "Ambrel32.h"
#include "boxes.h"
#include "launch.h"
#include "string_table.h"

#include "../ui/password_dialog.h"
#include "platform/Clock.h"
#include "platform/launcher.h"

#include <QApplication>
#include <cstdio>
#include <ctime>

namespace ambrel {

// Maps a launcher result to the text of its box. Results above 31 mean the program was started,
// and 16 is passed over without a text, so both give nullopt.
std::optional<std::string> LaunchErrorText(uint32_t result) {
    if (result > 31 || result == 16) return std::nullopt;
    // Must come before the next test, which would otherwise take 19 as a general system error.
    if (result == 19) return std::string(LoadString(kIdsLaunchCompressed));
    if (result > 11) return std::string(LoadString(kIdsLaunchSystemError));
    // Results 0 to 11 are left here: 2 gives 61602 + 2 = 61604, "Executable file not found".
    return std::string(LoadString(kIdsLaunchErrorFirst + result));
}

// The launcher is a parameter, so other code can supply results without starting a program. The
// result goes back unchanged whether or not a box was shown.
uint32_t WinExecReporting(const Launcher& launch, const char* commandLine, uint32_t showState, bool showErrors) {
    uint32_t result = launch(commandLine, showState);
    if (showErrors) {
        if (auto text = LaunchErrorText(result)) ShowSuiteBox(0, *text, kStyleStop);
    }
    return result;
}

namespace {

uint32_t Ticks() { return GetTickCount(); }

int32_t RunPassword(ui::PasswordLogic logic) {
    if (!CanShowDialogs()) {
        std::fprintf(stderr, "Ambrel32: the password dialog needs the GUI thread and a screen; cancelled\n");
        // The same value a cancelled dialog gives, so callers need no separate case for a missing
        // screen.
        return 2;
    }
    // The dialog gets the wrong-password box as a callback and needs no knowledge of the string
    // table.
    ui::CPasswordDlg dialog(QApplication::activeWindow(), std::move(logic),
                            [] { ShowSuiteBox(0, LoadString(kIdsPasswordWrong), kStyleOk); });
    return dialog.Run();
}

}  // namespace
}  // namespace ambrel

extern "C" {

AMBREL_API int32_t QuillonMessageBox(uint32_t owner, const char* text, uint32_t style) {
    // A null text becomes an empty one here, before it is turned into a string.
    return ambrel::ShowSuiteBox(owner, text ? text : "", style);
}

AMBREL_API int32_t QuillonMessageBox1(const char* text, uint32_t style) {
    return ambrel::ShowSuiteBox(0, text ? text : "", style);
}

// The box paints its own colours; this procedure has nothing left to do.
AMBREL_API intptr_t MyDlgProc(uint32_t, uint32_t, uintptr_t, intptr_t) { return 0; }

AMBREL_API uint32_t QuillonWinExec(const char* commandLine, uint32_t showState, int32_t showErrors) {
    return ambrel::WinExecReporting(&::WinExec, commandLine, showState, showErrors != 0);
}

AMBREL_API int32_t ShowPasswordDialog(uint32_t, int32_t mode, int32_t caseSensitive, const char* password) {
    // A null password is treated as an empty one.
    return ambrel::RunPassword(
        ambrel::ui::PasswordLogic::Simple(mode, caseSensitive != 0, password ? password : "", std::time(nullptr)));
}

AMBREL_API int32_t ShowPasswordDialogEx(uint32_t, int32_t, int32_t, int32_t number1, int32_t number2, int32_t number3,
                                        const char* text) {
    return ambrel::RunPassword(
        ambrel::ui::PasswordLogic::WithChallenge(number1, number2, number3, text ? text : "", ambrel::Ticks()));
}

}  // extern "C"

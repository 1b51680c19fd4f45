/*
 * Takes the user through saving a printed report: preconditions first, then the dialog, then an
 * export or a copy, with a message box for each outcome except a cancelled dialog.
 * SaveReportDlgLogic holds the chosen format and destination while the dialog runs, and SaveReport
 * reads both back afterwards.
 */
#include "SaveReport.h"

#include <sys/stat.h>

#include "LorrimTexts.h"
#include "ReportFiles.h"
#include "platform/MessageBox.h"

namespace lorrim {

namespace {

void Tell(HWND owner, const std::string& text) { MessageBox(owner, text.c_str(), text::kAppTitle, MB_OK); }

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string SaveReportDlgLogic::Completed(const std::string& name) const {
    return format_ == kFormatCsv ? CompleteCsvName(name) : CompleteDatabaseName(name);
}

// The plain comparison also catches the source's own name when the file cannot be found, where
// SameFile gives false.
bool SaveReportDlgLogic::IsSource(const std::string& name) const { return name == source_ || SameFile(name, source_); }

// destination_ changes only once the name is accepted, so a refusal leaves the user's entry as it
// was. The source is ruled out before the overwrite question, so nobody is asked to overwrite it.
bool SaveReportDlgLogic::Ok() {
    const std::string name = Completed(destination_);
    if (IsSource(name)) {
        Tell(owner_, text::kUniqueName);
        return false;
    }
    if (Exists(name) && MessageBox(owner_, text::kOverwrite, text::kAppTitle, MB_OKCANCEL) != IDOK) return false;
    destination_ = name;
    return true;
}

// Asks again until the choice is not the source or the user cancels. The completed name is tested
// but the name as chosen is stored; Ok completes it.
void SaveReportDlgLogic::Browse() {
    for (;;) {
        const std::optional<std::string> chosen = chooser_.ChooseSaveName(format_, destination_);
        if (!chosen) return;
        if (!IsSource(Completed(*chosen))) {
            destination_ = *chosen;
            return;
        }
        Tell(owner_, text::kUniqueName);
    }
}

void SaveReport(bool reportPrinted, Database& db, SaveDialogRunner& runner, FileChooser& chooser, HWND owner) {
    if (!reportPrinted) {
        Tell(owner, text::kNotGenerated);
        return;
    }
    const std::optional<std::string> source = DatabasePath();
    if (!source) {
        Tell(owner, text::kNoRegistry);
        return;
    }
    if (!Exists(*source)) {
        Tell(owner, text::kNotGenerated);
        return;
    }
    SaveReportDlgLogic dialog(*source, chooser, owner);
    if (!runner.Run(dialog)) return;
    if (dialog.Format() == kFormatCsv) {
        switch (ExportAccountsCsv(db, CompleteCsvName(dialog.Destination()))) {
            case CsvResult::Ok: Tell(owner, text::kSaved); break;
            case CsvResult::DatabaseError: Tell(owner, text::kDatabaseError); break;
            case CsvResult::FileError: Tell(owner, text::kCsvOpenFailed); break;
        }
        return;
    }
    const std::string destination = CompleteDatabaseName(dialog.Destination());
    // Tested again right before the copy, which empties its destination first and would destroy
    // the source.
    if (SameFile(destination, *source)) {
        Tell(owner, text::kUniqueName);
        return;
    }
    switch (CopyDatabaseFile(*source, destination)) {
        case CopyResult::Ok: Tell(owner, text::kSaved); break;
        case CopyResult::SourceOpenFailed: Tell(owner, std::string(text::kErrorOpening) + " " + *source); break;
        case CopyResult::DestinationOpenFailed:
            Tell(owner, std::string(text::kErrorOpening) + " " + destination);
            break;
        case CopyResult::WriteFailed: Tell(owner, text::kCopyError); break;
    }
}

}  // namespace lorrim

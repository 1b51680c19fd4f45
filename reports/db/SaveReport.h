#pragma once
// Save Report (menu item 32776) and the logic of its dialog (DIALOG 104). The dialog and the
// file chooser sit behind small interfaces so the flow runs without modal loops; messages and
// questions go through the platform's message box with the application's title.
#include <optional>
#include <string>

#include "ReportDatabase.h"
#include "platform/Types.h"

namespace lorrim {

enum SaveFormat { kFormatAccess = 0, kFormatCsv = 1 };

// The system's save-as dialog: a chosen name, or none when cancelled.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual std::optional<std::string> ChooseSaveName(SaveFormat format, const std::string& current) = 0;
};

// The dialog's logic: the source (read-only), the destination, the format; OK and Browse.
class SaveReportDlgLogic {
public:
    SaveReportDlgLogic(std::string source, FileChooser& chooser, HWND owner = 0)
        : source_(std::move(source)), chooser_(chooser), owner_(owner) {}

    const std::string& Source() const { return source_; }
    const std::string& Destination() const { return destination_; }
    void SetDestination(std::string d) { destination_ = std::move(d); }
    SaveFormat Format() const { return format_; }
    void SetFormat(SaveFormat f) { format_ = f; }

    // Completes the destination's name, refuses the source itself (by file identity) and asks
    // before overwriting; true when the dialog closes with OK.
    bool Ok();
    // The file dialog, again after a name that is the source; the destination changes only when
    // a name was chosen.
    void Browse();

private:
    std::string Completed(const std::string& name) const;
    bool IsSource(const std::string& name) const;

    std::string source_;
    std::string destination_;
    SaveFormat format_ = kFormatAccess;
    FileChooser& chooser_;
    HWND owner_;
};

// Runs the dialog modally: true with its choices when closed with OK.
class SaveDialogRunner {
public:
    virtual ~SaveDialogRunner() = default;
    virtual bool Run(SaveReportDlgLogic& dialog) = 0;
};

// The command: checks that a report was printed and the database exists, runs the dialog and
// saves in the chosen format, telling the engineer the outcome.
void SaveReport(bool reportPrinted, Database& db, SaveDialogRunner& dialog, FileChooser& chooser, HWND owner = 0);

}  // namespace lorrim

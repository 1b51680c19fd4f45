/*
 * Holds the fixed texts of the report tool as compile-time constants: captions, error messages,
 * status lines, and the titles and template names given to the print engine. The view picks among
 * them by its state, and some are completed or paired at the point of use, so a change here can
 * affect more than wording.
 */
#pragma once
// The report tool's texts, byte for byte as the engineer sees them.
namespace lorrim::text {

// Also the caption of the view's warning boxes.
inline constexpr const char* kAppTitle = "Electronic Countrell Administration Report Software";
// Seven fields separated by newlines, the fourth and fifth empty. Removing one of the adjacent
// newlines would shift the fields after it.
inline constexpr const char* kDocumentString =
    "Countrell Report Software for QM 710/725/735\nRptDoc\nRptDoc Document\n\n\nRptDoc.Document\nRptDoc Document";
inline constexpr const char* kFrameCaption = "Untitled - Countrell Report Software for QM 710/725/735";
inline constexpr const char* kFrameClass = "Lorrimer - RptDoc";
inline constexpr const char* kCloseEvent = "QMV7182Lorrimer32BitEvent";

// Save Report and the export
inline constexpr const char* kNotGenerated = "You must generate a report before saving as a database file.";
inline constexpr const char* kNoRegistry = "Cannot find database in registry ... call for support.";
inline constexpr const char* kUniqueName = "You must choose a unique file name.";
inline constexpr const char* kOverwrite = "Overwrite existing report file?";
inline constexpr const char* kErrorOpening = "Error opening file.";
inline constexpr const char* kCopyError = "An error occurred while copying the database file.";
inline constexpr const char* kCsvOpenFailed = "Failed to oped designated file.";
inline constexpr const char* kSaved = "The report has been saved sucessfully.";
inline constexpr const char* kAccessFormat = "Microsoft Access Format";
inline constexpr const char* kCsvFormat = "Comma Separated (csv)";

// The report window
inline constexpr const char* kPdfWriteError = "An error occurred while writing the PDF file.";

// The application, the frame, the view and the PIN dialog
inline constexpr const char* kNoCore = "Core functionality not detected - please try again.";
inline constexpr const char* kNoEngine = "Can't open print engine.  You may not print or display reports";
inline constexpr const char* kSerialRefused = "The serial number was not accepted.";
inline constexpr const char* kPinRefused = "The PIN was not accepted";
// Shown when rewriting the report tables fails, whatever the cause.
inline constexpr const char* kDatabaseError = "Access Database Error.  Check ODBC Configuration.";
// Shared by several endings of a walk: an expired guard, a refused find, the account limit and a
// lost link.
inline constexpr const char* kWalkFailed = "The accounts could not be read. The report was not completed.";

inline constexpr const char* kReady = "Ready";
inline constexpr const char* kReadingSerial = "Reading Machine Serial Number";
// The account number is appended directly, so account 12 reads "Retrieving account #12"; nothing
// may follow the "#".
inline constexpr const char* kRetrievingAccount = "Retrieving account #";
inline constexpr const char* kRetrievingAccount0 = "Retrieving information for Account 0";
inline constexpr const char* kGettingReset = "Getting last countrell reset date/time";
inline constexpr const char* kLoadingDatabase = "Loading Database";
inline constexpr const char* kGeneratingReport = "Generating report";

// Title and template are passed to the print engine together, so each pair must stay matched:
// administration for report type 0, usage otherwise.
inline constexpr const char* kAdminTitle = "Electronic Countrell Administration Report";
inline constexpr const char* kAdminTemplate = "ADMIN32.RPT";
inline constexpr const char* kUsageTitle = "Electronic Countrell Usage Report";
inline constexpr const char* kUsageTemplate = "USAGE32.RPT";

}  // namespace lorrim::text

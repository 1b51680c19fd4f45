/*
 * Turns a report template and the report database into a rich text document, which is shown in a
 * window or written as a PDF. PrintToWindow finds and checks the template, reads all rows into
 * memory, builds the HTML and passes the document to the installed window maker. Open must succeed
 * first, and Close closes the windows opened since. One printer object, made on first use, is
 * shared by the previews and the page setup dialog, so a changed layout reaches them all.
 */
#include "PrintEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFontMetricsF>
#include <QPageRanges>
#include <QPageSetupDialog>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRect>
#include <QTextDocument>

#include <cmath>
#include <cstdlib>
#include <map>

#include "ReportDatabase.h"
#include "ReportTemplate.h"

namespace lorrim {

namespace {

struct EngineText {
    std::uint16_t code;
    const char* text;
};

// The table's entries come from the included list, each expanded by the macro into one code and
// its text.
constexpr EngineText kEngineTexts[] = {
#define ENGINE_TEXT(code, text) {code, text},
#include "EngineTexts.def"
#undef ENGINE_TEXT
};

constexpr std::uint16_t kNotOpen = 512, kMissingReport = 504, kBadReport = 525, kNoDatabase = 537, kBadDatabase = 533,
                        kDatabaseDll = 534, kNoWindow = 519, kNotImplemented = 999;

// The report's rows, as read from the database.
struct ReportData {
    std::map<std::string, std::string> header;
    std::vector<std::vector<std::string>> rows;  // AccountColumns() order
};

// Fills data and returns 0, or returns an engine code; after a failure partway through, data may
// hold some of the rows.
std::uint16_t ReadReport(ReportData* data) {
    sqlite3* db = nullptr;
    switch (OpenDatabaseReadOnly(&db)) {
        case ReadOpen::Ok: break;
        case ReadOpen::NoSource: return kNoDatabase;
        case ReadOpen::NotDatabase: return kBadDatabase;
        case ReadOpen::Other: return kDatabaseDll;
    }
    std::uint16_t code = 0;
    {
        // Both statements live only in this block, so they are gone before sqlite3_close, which
        // refuses a connection that still has unfinalized statements.
        Statement header(db, "SELECT dateReset, serialNumber, timeReset FROM Header ORDER BY rowid LIMIT 1");
        Statement rows(db,
                       "SELECT Account, AccountType, AccountTypeStr, PIN, TopStop, CurrentCount, ZNA, ZNAStr, "
                       "KOSA, KOSAStr, GeneralAccount, GeneralAccountStr FROM Account ORDER BY rowid");
        auto text = [](sqlite3_stmt* s, int i) {
            const unsigned char* t = sqlite3_column_text(s, i);
            return std::string(t ? reinterpret_cast<const char*>(t) : "");
        };
        if (!header.Ok() || !rows.Ok()) {
            code = kDatabaseDll;
        } else {
            // An empty Header table is no error: the step answers SQLITE_DONE, the map stays empty
            // and the header lines print without those values.
            int rc = header.Step();
            if (rc == SQLITE_ROW) {
                data->header["dateReset"] = text(header.Get(), 0);
                data->header["serialNumber"] = text(header.Get(), 1);
                data->header["timeReset"] = text(header.Get(), 2);
            } else if (rc != SQLITE_DONE) {
                code = kDatabaseDll;
            }
            while (!code && (rc = rows.Step()) == SQLITE_ROW) {
                std::vector<std::string> row;
                // The 12 fields follow the SELECT list, which must keep the order of
                // AccountColumns(), because ReportHtml finds a cell by its position there.
                for (int i = 0; i < 12; ++i) row.push_back(text(rows.Get(), i));
                data->rows.push_back(std::move(row));
            }
            // The loop also ends on a read error; only SQLITE_DONE means that every row was read.
            if (!code && rc != SQLITE_DONE) code = kDatabaseDll;
        }
    }
    sqlite3_close(db);
    return code;
}

QString Escaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// The table's cell padding, in the document's pixels.
constexpr int kCellPadding = 2;

// The report as rich text: the title, the header lines, the table and the total; column widths
// measured in font.
QString ReportHtml(const ReportTemplate& t, const ReportData& data, const QFont& font) {
    const auto& names = AccountColumns();
    // An unknown column would give an index past the row's end; ReadTemplate prevents this by
    // accepting only names from AccountColumns().
    auto index = [&](const std::string& column) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
    };
    QString html = "<h2>" + Escaped(t.title) + "</h2>";
    for (const auto& line : t.header) {
        std::string value;
        for (const std::string& f : line.fields) {
            const auto it = data.header.find(f);
            std::string v = f == "printDate"          ? QDate::currentDate().toString("MM/dd/yy").toStdString()
                            : it == data.header.end() ? std::string()
                                                      : it->second;
            // The space goes only between two non-empty values: an empty dateReset followed by a
            // timeReset of 12:30 gives "12:30", with no leading blank.
            if (!value.empty() && !v.empty()) value += ' ';
            value += v;
        }
        html += "<p>" + Escaped(line.caption) + " " + Escaped(value) + "</p>";
    }
    // The captions are the table's header row, which is repeated at the top of every page.
    html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"" + QString::number(kCellPadding) + "\"><thead><tr>";
    for (const auto& c : t.columns)
        html += "<th width=\"" + QString::number(ColumnPixels(font, c.width, c.caption)) + "\">" + Escaped(c.caption) +
                "</th>";
    html += "</tr></thead>";
    long long total = 0;
    for (const auto& row : data.rows) {
        html += "<tr>";
        for (const auto& c : t.columns) html += "<td>" + Escaped(row[index(c.column)]) + "</td>";
        html += "</tr>";
        // Text that doesn't start with a number counts as zero, so cells of "12", "" and "30" add
        // up to 42.
        if (!t.totalColumn.empty()) total += std::atoll(row[index(t.totalColumn)].c_str());
    }
    html += "</table>";
    if (!t.totalColumn.empty()) html += "<p>" + Escaped(t.totalCaption) + " " + QString::number(total) + "</p>";
    return html;
}

}  // namespace

std::string EngineErrorText(std::uint16_t code) {
    for (const EngineText& e : kEngineTexts)
        if (e.code == code) return std::string("Crystal Reports Error: ") + e.text;
    return "Crystal Reports Error: unknown error. (" + std::to_string(code) + ")";
}

// Takes the wider of the content and the bold caption, then adds the cell's extras. With a digit
// 7.2 pixels wide, 10 characters need 72; a caption of 80.3 wins, is rounded up to 81, and 4 for
// padding, 2 for borders and 1 spare make 88.
int ColumnPixels(const QFont& font, int characters, const std::string& caption) {
    const QFontMetricsF metrics(font);
    QFont bold(font);
    bold.setBold(true);
    const QFontMetricsF heading(bold);
    const qreal character = std::max(metrics.horizontalAdvance(QLatin1Char('0')), metrics.averageCharWidth());
    const qreal content = std::max(characters * character, heading.horizontalAdvance(QString::fromStdString(caption)));
    // The width a cell is given holds its padding and border too; one pixel more for the
    // rounding of a printer's finer measure.
    return static_cast<int>(std::ceil(content)) + 2 * kCellPadding + 2 + 1;
}

PdfWrite WritePdf(const QTextDocument& document, const QPageLayout& layout, int resolution, const QPageRanges& ranges,
                  const std::string& path) {
    if (path.empty()) return PdfWrite::OpenFailed;
    std::string temp = path + ".XXXXXX";
    // The temporary file lies in the target's own directory, so the later rename stays within one
    // file system and replaces the target in one step.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600: the report holds PINs
    if (fd < 0) return PdfWrite::OpenFailed;
    ::fchmod(fd, 0600);
    bool written = false;
    {
        QFile file;
        // QFile leaves the descriptor open when it goes out of scope, as fsync and close still
        // need it below.
        if (file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            QPdfWriter writer(&file);
            writer.setResolution(resolution);
            writer.setPageLayout(layout);
            writer.setPageRanges(ranges);
            document.print(&writer);
            // Flushing hands Qt's buffer to the system before the size is checked; an empty file
            // counts as a failure.
            written = file.flush() && file.error() == QFileDevice::NoError && file.size() > 0;
        }
    }
    // The system call stands before "&& written" here and in the next line, so the descriptor is
    // closed even after an earlier failure.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temp.c_str());
        return PdfWrite::WriteFailed;
    }
    // A target that can't be replaced, such as a directory, is reported as OpenFailed, although
    // the PDF itself was written.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return PdfWrite::OpenFailed;
    }
    return PdfWrite::Ok;
}

struct CPrintEngine::OpenWindows {
    // QPointer turns null when its widget is deleted, so a window the user got rid of leaves no
    // dangling pointer here.
    std::vector<QPointer<QWidget>> open;
};

CPrintEngine::CPrintEngine() : windows_(std::make_unique<OpenWindows>()) {
    // The cast gives null both without an application object and with one that isn't a
    // QApplication, which widgets require.
    guiCheck_ = [] { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; };
}

CPrintEngine::~CPrintEngine() {
    if (!closed_) Close();
}

// Refuses when already open or without a GUI, and leaves the last error at 0 in both cases.
bool CPrintEngine::Open() {
    lastError_ = 0;
    if (!closed_) return false;
    if (!guiCheck_ || !guiCheck_()) return false;
    Printer();
    closed_ = false;
    return true;
}

// Leaves the printer in place, so the layout chosen in page setup survives until the next Open.
void CPrintEngine::Close() {
    lastError_ = 0;
    if (closed_) return;
    jobs_.clear();
    for (auto& w : windows_->open)
        if (w) w->close();
    windows_->open.clear();
    closed_ = true;
}

std::vector<QWidget*> CPrintEngine::Windows() const {
    std::vector<QWidget*> out;
    for (const auto& w : windows_->open)
        if (w) out.push_back(w.data());
    return out;
}

// Relies on the object name set in PrintToWindow and on the window maker having made the document
// a descendant of the window.
QTextDocument* CPrintEngine::DocumentOf(QWidget* window) {
    return window ? window->findChild<QTextDocument*>("ReportDocument") : nullptr;
}

// The order of the checks decides which code is returned when several things are wrong. The style
// and parent arguments are ignored.
std::uint16_t CPrintEngine::PrintToWindow(const char* reportFile, int toDefaultPrinter, int toWindow, const char* title,
                                          int left, int top, int width, int height, std::uint32_t, HWND) {
    lastError_ = 0;
    auto fail = [this](std::uint16_t code) {
        lastError_ = code;
        return code;
    };
    if (closed_) return fail(kNotOpen);
    if (toDefaultPrinter || !toWindow) return fail(kNotImplemented);
    // A null name becomes an empty one, which leads to a folder instead of a regular file and so
    // to kMissingReport.
    const std::optional<std::string> path = FindTemplate(reportFile ? reportFile : "");
    if (!path) return fail(kMissingReport);
    ReportTemplate t;
    switch (ReadTemplate(*path, &t)) {
        case TemplateRead::Ok: break;
        case TemplateRead::Missing: return fail(kMissingReport);
        case TemplateRead::Bad: return fail(kBadReport);
    }
    ReportData data;
    if (const std::uint16_t code = ReadReport(&data)) return fail(code);

    if (!windowMaker_) return fail(kNoWindow);
    // The document has no parent yet: it is deleted here if no window is made, otherwise it
    // belongs to the window.
    auto* document = new QTextDocument;
    document->setObjectName("ReportDocument");
    document->setHtml(ReportHtml(t, data, document->defaultFont()));
    QWidget* window =
        windowMaker_(printer_, document, QString::fromUtf8(title ? title : ""), QRect(left, top, width, height));
    if (!window) {
        delete document;
        return fail(kNoWindow);
    }
    windows_->open.emplace_back(window);
    return 0;
}

// Created on demand, so page setup works even before Open.
QPrinter& CPrintEngine::Printer() {
    if (!printer_) printer_ = std::make_shared<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

void CPrintEngine::PageSetup(QWidget* parent) {
    lastError_ = 0;
    QPageSetupDialog dialog(&Printer(), parent);
    if (dialog.exec() != QDialog::Accepted) return;
    // The accepted settings are already in the shared printer; the previews only have to be laid
    // out again.
    for (QWidget* window : Windows())
        if (auto* preview = window->findChild<QPrintPreviewWidget*>()) preview->updatePreview();
}

}  // namespace lorrim

#include "PrintEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFileDialog>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>

#include <map>

#include "ReportDatabase.h"
#include "ReportTemplate.h"

namespace lorrim {

namespace {

struct EngineText {
    std::uint16_t code;
    const char* text;
};

constexpr EngineText kEngineTexts[] = {
#define ENGINE_TEXT(code, text) {code, text},
#include "EngineTexts.def"
#undef ENGINE_TEXT
};

constexpr std::uint16_t kNotOpen = 512, kMissingReport = 504, kBadReport = 525, kNoDatabase = 537,
                        kBadDatabase = 533, kDatabaseDll = 534, kNotImplemented = 999;

// The report's rows, as read from the database.
struct ReportData {
    std::map<std::string, std::string> header;
    std::vector<std::vector<std::string>> rows;  // AccountColumns() order
};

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
                for (int i = 0; i < 12; ++i) row.push_back(text(rows.Get(), i));
                data->rows.push_back(std::move(row));
            }
            if (!code && rc != SQLITE_DONE) code = kDatabaseDll;
        }
    }
    sqlite3_close(db);
    return code;
}

QString Escaped(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// The report as rich text: the title, the header lines, the table and the total.
QString ReportHtml(const ReportTemplate& t, const ReportData& data) {
    const auto& names = AccountColumns();
    auto index = [&](const std::string& column) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
    };
    QString html = "<h2>" + Escaped(t.title) + "</h2>";
    for (const auto& line : t.header) {
        std::string value;
        for (const std::string& f : line.fields) {
            const auto it = data.header.find(f);
            std::string v = f == "printDate" ? QDate::currentDate().toString("MM/dd/yy").toStdString()
                                             : it == data.header.end() ? std::string() : it->second;
            if (!value.empty() && !v.empty()) value += ' ';
            value += v;
        }
        html += "<p>" + Escaped(line.caption) + " " + Escaped(value) + "</p>";
    }
    html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\"><tr>";
    for (const auto& c : t.columns)
        html += "<th width=\"" + QString::number(c.width * 8) + "\">" + Escaped(c.caption) + "</th>";
    html += "</tr>";
    long long total = 0;
    for (const auto& row : data.rows) {
        html += "<tr>";
        for (const auto& c : t.columns) html += "<td>" + Escaped(row[index(c.column)]) + "</td>";
        html += "</tr>";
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

struct CPrintEngine::OpenWindows {
    std::vector<QPointer<QWidget>> open;
};

CPrintEngine::CPrintEngine() : windows_(std::make_unique<OpenWindows>()) {
    guiCheck_ = [] { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; };
    pdfChooser_ = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, "Save as PDF", QString(), "PDF Files (*.pdf)").toStdString();
    };
}

CPrintEngine::~CPrintEngine() {
    if (!closed_) Close();
}

bool CPrintEngine::Open() {
    lastError_ = 0;
    if (!closed_) return false;
    if (!guiCheck_ || !guiCheck_()) return false;
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    closed_ = false;
    return true;
}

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

QTextDocument* CPrintEngine::DocumentOf(QWidget* window) {
    return window ? window->findChild<QTextDocument*>("ReportDocument") : nullptr;
}

bool CPrintEngine::SavePdf(QWidget* window, const std::string& path) {
    QTextDocument* document = DocumentOf(window);
    if (!document || path.empty()) return false;
    // Created 0600 before the PDF writer opens it: the report holds PINs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    document->print(&printer);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::uint16_t CPrintEngine::PrintToWindow(const char* reportFile, int toDefaultPrinter, int toWindow,
                                          const char* title, int left, int top, int width, int height,
                                          std::uint32_t, HWND) {
    lastError_ = 0;
    auto fail = [this](std::uint16_t code) {
        lastError_ = code;
        return code;
    };
    if (closed_) return fail(kNotOpen);
    if (toDefaultPrinter || !toWindow) return fail(kNotImplemented);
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

    auto* window = new QWidget(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("ReportWindow");
    window->setWindowTitle(QString::fromUtf8(title ? title : ""));
    window->setGeometry(left, top, width, height);
    auto* document = new QTextDocument(window);
    document->setObjectName("ReportDocument");
    document->setHtml(ReportHtml(t, data));
    auto* layout = new QVBoxLayout(window);
    auto* bar = new QToolBar(window);
    QAction* print = bar->addAction("Print");
    print->setObjectName("PrintAction");
    QAction* pdf = bar->addAction("Save as PDF");
    pdf->setObjectName("SavePdfAction");
    auto* preview = new QPrintPreviewWidget(printer_.get(), window);
    preview->setObjectName("ReportPreview");
    layout->addWidget(bar);
    layout->addWidget(preview);
    QObject::connect(preview, &QPrintPreviewWidget::paintRequested, document,
                     [document](QPrinter* p) { document->print(p); });
    QPrinter* printer = printer_.get();
    QObject::connect(print, &QAction::triggered, window, [window, document, printer] {
        QPrintDialog dialog(printer, window);
        if (dialog.exec() == QDialog::Accepted) document->print(printer);
    });
    PdfChooser chooser = pdfChooser_;
    QObject::connect(pdf, &QAction::triggered, window, [window, chooser] {
        const std::string name = chooser ? chooser(window) : std::string();
        if (!name.empty()) SavePdf(window, name);
    });
    windows_->open.emplace_back(window);
    window->show();
    return 0;
}

void CPrintEngine::PageSetup(QWidget* parent) {
    lastError_ = 0;
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPageSetupDialog dialog(printer_.get(), parent);
    dialog.exec();
}

}  // namespace lorrim

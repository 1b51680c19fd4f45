/*
 * Finds report templates and parses them into a checked ReportTemplate. FindTemplate yields the
 * path that ReadTemplate takes, and ReadTemplate reads the profile values one by one, splitting
 * them at '|'. Column names are checked against AccountColumns(), whose order is also the order of
 * the fields in a report row.
 */
#include "ReportTemplate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/profile.h"

namespace lorrim {

const std::vector<std::string>& AccountColumns() {
    static const std::vector<std::string> columns = {
        "Account", "AccountType", "AccountTypeStr", "PIN",     "TopStop",        "CurrentCount",
        "ZNA",     "ZNAStr",      "KOSA",           "KOSAStr", "GeneralAccount", "GeneralAccountStr"};
    return columns;
}

namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps empty parts, so the count of parts shows the count of separators: "a||b" gives "a", "" and
// "b", and an empty string gives one empty part.
std::vector<std::string> SplitOn(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool Known(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// A template in the suite directory takes precedence over one of the same name in the data
// directory.
std::optional<std::string> FindTemplate(const std::string& name) {
    for (const std::string& folder : {platform::SuiteDirectory(), platform::DataDirectory()}) {
        const std::string path = folder + "/" + name;
        if (IsFile(path)) return path;
    }
    return std::nullopt;
}

// Fills a local template first, so out is changed only when the result is Ok.
TemplateRead ReadTemplate(const std::string& path, ReportTemplate* out) {
    if (!IsFile(path)) return TemplateRead::Missing;
    using platform::profile::ReadValue;
    ReportTemplate t;
    t.title = ReadValue(path, "Report", "Title").value_or("");
    if (t.title.empty()) return TemplateRead::Bad;
    static const std::vector<std::string> headerFields = {"serialNumber", "dateReset", "timeReset", "printDate"};
    // Numbering starts at 1 and stops at the first gap: with Header1 and Header3 present, Header3
    // is not read. The columns work the same way.
    for (int i = 1;; ++i) {
        const auto line = ReadValue(path, "Report", "Header" + std::to_string(i));
        if (!line) break;
        const auto parts = SplitOn(*line, '|');
        if (parts.size() != 2) return TemplateRead::Bad;
        ReportTemplate::HeaderLine h{parts[0], {}};
        for (const std::string& f : SplitOn(parts[1], ' ')) {
            // Repeated blanks between field names give empty parts, which are skipped.
            if (f.empty()) continue;
            if (!Known(headerFields, f)) return TemplateRead::Bad;
            h.fields.push_back(f);
        }
        t.header.push_back(std::move(h));
    }
    for (int i = 1;; ++i) {
        const auto line = ReadValue(path, "Report", "Column" + std::to_string(i));
        if (!line) break;
        const auto parts = SplitOn(*line, '|');
        if (parts.size() != 3 || !Known(AccountColumns(), parts[0])) return TemplateRead::Bad;
        char* end = nullptr;
        const long width = std::strtol(parts[2].c_str(), &end, 10);
        // Rejects trailing characters, as in "12x", and widths outside 1 to 200; strtol clamps
        // huge numbers, so the upper limit catches them too.
        if (parts[2].empty() || *end || width <= 0 || width > 200) return TemplateRead::Bad;
        t.columns.push_back({parts[0], parts[1], static_cast<int>(width)});
    }
    if (t.columns.empty()) return TemplateRead::Bad;
    if (const auto total = ReadValue(path, "Report", "Total")) {
        const auto parts = SplitOn(*total, '|');
        if (parts.size() != 2 || !Known(AccountColumns(), parts[0])) return TemplateRead::Bad;
        t.totalColumn = parts[0];
        t.totalCaption = parts[1];
    }
    *out = std::move(t);
    return TemplateRead::Ok;
}

}  // namespace lorrim

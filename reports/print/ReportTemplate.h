#pragma once
// A report template: our own small profile file in place of a report-designer file. Section
// [Report]: Title; Header1.. ("caption|field field ...", fields of the Header table or
// printDate); Column1.. ("column|caption|width", columns of the Account table, in order); Total
// ("column|caption", a sum over the rows). Looked up in the suite directory, then the data
// directory.
#include <optional>
#include <string>
#include <vector>

namespace lorrim {

struct ReportTemplate {
    struct HeaderLine {
        std::string caption;
        std::vector<std::string> fields;
    };
    struct Column {
        std::string column;
        std::string caption;
        int width = 0;
    };
    std::string title;
    std::vector<HeaderLine> header;
    std::vector<Column> columns;
    std::string totalColumn;  // empty: no total
    std::string totalCaption;
};

// The template file's path for a bare template name; none when neither directory has it.
std::optional<std::string> FindTemplate(const std::string& name);

enum class TemplateRead { Ok, Missing, Bad };
// Reads and checks a template: a title, at least one column, known column and field names,
// positive widths.
TemplateRead ReadTemplate(const std::string& path, ReportTemplate* out);

// The Account columns a template may name, in field-exchange order.
const std::vector<std::string>& AccountColumns();

}  // namespace lorrim

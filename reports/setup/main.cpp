// lorrim_setup: provides the report tool's database in the suite directory (created from the
// schema unless it exists) and the data source's path in the registry store.
#include <cstdio>
#include <string>

#include "ReportDatabase.h"
#include "platform/paths.h"

int main() {
    std::string reason;
    if (!lorrim::SetUpReportDatabase(platform::SuiteDirectory(), &reason)) {
        std::fprintf(stderr, "lorrim_setup: %s\n", reason.c_str());
        return 1;
    }
    return 0;
}

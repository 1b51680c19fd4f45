// verstamp: prints the version stamp of each file it is given. Exits 1 when a file is not ELF,
// has no stamp or a damaged one (the others are still printed), 2 without a file.
#include <cstdio>
#include <string>

#include "VersionStamp.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: verstamp FILE...\n", stderr);
        return 2;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        const verstamp::ReadResult r = verstamp::ReadVersionStampFile(argv[i]);
        if (!r.stamp) {
            std::fprintf(stderr, "verstamp: %s: %s\n", argv[i], r.error.c_str());
            rc = 1;
            continue;
        }
        std::printf("%s%s:\n%s", i > 1 ? "\n" : "", argv[i], verstamp::FormatStamp(*r.stamp).c_str());
    }
    return rc;
}

// The location load on temporary location files: the service names, the reader per load, the
// marking service's modules and a file that does not open.
#include "nvm/NvmValueLoad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NvmTestCalls.h"
#include "nvm/NvmCsvFile.h"
#include "temp_dir.h"

namespace {

using nvmtest::kOwner;
using nvmtest::kProgress;
using nvmtest::kRequester;
using nvmtest::RecordingCalls;
using nvmtest::Request;

// Runs the location load against an nvmx.csv in a temporary directory, with one recording object
// standing in for the calls the load makes. A test writes the file, builds a load on the shared
// recorder and calls Load, then checks what the load kept and what the recorder saw. The file must
// be written before Load, since a load without it ends in an error box.
class LocationLoad : public ::testing::Test {
protected:
    // The trailing slash matters: the file name is appended directly to this setting, as the path
    // in the error box shows.
    LocationLoad() { calls_.setup["PATHSET/csvPath"] = suite_.root() + "/"; }
    void WriteFile(const std::string& content) { tkvtest::TempSuite::Write(suite_.root() + "/nvmx.csv", content); }
    std::vector<std::string> Names(const nvm::NvmValueLoad& load) {
        std::vector<std::string> names;
        // The reader is null after a file that did not open, so such a load gives an empty list.
        if (load.Reader())
            for (auto& loc : load.Reader()->Locations()) names.push_back(loc->name);
        return names;
    }

    tkvtest::TempSuite suite_;
    RecordingCalls calls_;
};

TEST_F(LocationLoad, EachNamedServiceIsLoadedOnce) {
    WriteFile(
        "[NVM Services]\n"
        "Total=4\n"
        "0=COPYSERVICE\n"
        "1=DefaultServiceName\n"
        "2=COPYSERVICE\n"
        "seg,COPYSERVICE,none\n"
        "C1,5,Int,1,2,3,4\n"
        "seg,SCANSERVICE,none\n"
        "S1,6,Int,1,2,3,4\n");
    nvm::NvmValueLoad load(kOwner, 7, calls_, calls_);
    load.Load(kRequester, kProgress);
    // Key 3 is missing: its default is skipped like the named default.
    EXPECT_EQ(load.ServiceNames(), std::vector<std::string>{"COPYSERVICE"});
    // S1 is left out because its segment's service, SCANSERVICE, is not in the [NVM Services]
    // list.
    EXPECT_EQ(Names(load), std::vector<std::string>{"C1"});
    EXPECT_TRUE(calls_.boxes.empty());
    EXPECT_EQ(calls_.enters, 1);

    // The list is kept across loads; a later file adds only what is new.
    WriteFile(
        "[NVM Services]\n"
        "Total=2\n"
        "0=SCANSERVICE\n"
        "1=COPYSERVICE\n"
        "seg,COPYSERVICE,none\n"
        "C1,5,Int,1,2,3,4\n"
        "seg,SCANSERVICE,none\n"
        "S1,6,Int,1,2,3,4\n");
    load.Load(kRequester, kProgress);
    // COPYSERVICE stays first although the second file lists it after SCANSERVICE: known names
    // keep their place and new ones are appended.
    EXPECT_EQ(load.ServiceNames(), (std::vector<std::string>{"COPYSERVICE", "SCANSERVICE"}));
    EXPECT_EQ(Names(load), (std::vector<std::string>{"C1", "S1"}));
}

TEST_F(LocationLoad, TheMarkingServiceTakesItsModules) {
    WriteFile(
        "[NVM Services]\n"
        "Total=1\n"
        "0=MARKSERVICE\n"
        "seg,MARKSERVICE,HCF\n"
        "H1,30,Nat,1,2,3,4\n"
        "H2,31,Nat,1,2,3,4\n");
    orvelxdr::ModuleEntry entries[] = {{57, {2, 3}}};
    orvelxdr::ModuleSeq seq{1, entries};
    // The recorder keeps only a pointer, so seq and entries must outlive the load's queries.
    calls_.modules = &seq;
    calls_.moduleCount = 1;
    nvm::NvmValueLoad load(kOwner, 7, calls_, calls_);
    load.Load(kRequester, kProgress);
    EXPECT_EQ(calls_.queried, (std::vector<uint32_t>{4, 4}));
    ASSERT_EQ(Names(load), (std::vector<std::string>{"H1", "H2"}));
    load.OnAnswer(nvm::kNvmEnterReply);
    ASSERT_EQ(calls_.requests.size(), 1u);
    // One request covers both locations: service 4, kind 57, module {2, 3}, then 30 and 31 from
    // the H1 and H2 rows.
    EXPECT_EQ(calls_.requests[0], (Request{4, 57, 2, 3, 30, 31, 1232}));
}

TEST_F(LocationLoad, AFileThatDoesNotOpenGivesItsBoxAndAnEmptyLoad) {
    nvm::NvmValueLoad load(kOwner, 7, calls_, calls_);
    load.Load(kRequester, kProgress);
    EXPECT_EQ(calls_.boxes, std::vector<std::string>{"Error Opening File\n" + suite_.root() + "/nvmx.csv"});
    // Even a failed load reports 100 and sends its end notice, so neither window is left waiting.
    EXPECT_EQ(calls_.Progress(kRequester, kProgress), std::vector<WPARAM>{100});
    EXPECT_EQ(calls_.Count(kOwner, nvm::kNvmEndNotice), 1);
    EXPECT_EQ(calls_.enters, 0);
    EXPECT_EQ(load.Reader(), nullptr);
}

}  // namespace

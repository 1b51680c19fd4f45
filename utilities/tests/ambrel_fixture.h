// A fresh library object in a private suite directory.
#pragma once

#include "Ambrel32.h"
#include "app.h"
#include "platform/MessageBox.h"
#include "temp_dir.h"

namespace tkvtest {

class AmbrelTest : public ::testing::Test {
protected:
    AmbrelTest() {
        ambrel::CAmbrelApp::ResetForTests();
        SetTkvIniName("tkvsetup32.ini");
    }
    ~AmbrelTest() override { ambrel::CAmbrelApp::ResetForTests(); }

    std::string Home(const std::string& name) const { return suite_.home() + "/" + name; }
    void WriteHome(const std::string& name, const std::string& content) const { TempSuite::Write(Home(name), content); }
    // The four sample tables in the suite directory, and a setup file pointing at it.
    void WriteTables() const {
        WriteHome("tkvsetup32.ini", "[PATHSET]\ncsvPath=c:\\\n");
        WriteHome("FLTCODE.CSV",
                  "0,1,1,Never found\n"
                  "12,3,4,Tray #_ misfeed #_\n"
                  "12,3,5,Tray jam\n"
                  "14,1,1,\n"
                  "20,1,1,Fuser\n");
        WriteHome("STATUS.CSV", "1,2,3,Door open\n9,9,9,Other\n");
        WriteHome("SERVICE.CSV", "Diagnostics,18\nCopy,21\n");
        WriteHome("MODULE.CSV", "Print Engine,1\nScanner,3\n");
    }

    TempSuite suite_;
    // Boxes nobody looks at are recorded, not printed.
    platform::RecordingMessageBoxes quietBoxes_;
};

}  // namespace tkvtest

// Shared fixtures of the driver's dialog tests: a private suite directory with a setup file,
// recorded message boxes, and one offscreen Qt application with a watchdog for modal dialogs.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <platform/MessageBox.h>
#include <platform/profile.h>

#include "qt_app.h"
#include "temp_dir.h"

namespace corbel::ui::test {

class SuiteFixture : public ::testing::Test {
protected:
    void SetUp() override { tkvtest::TempSuite::Write(suite_.home() + "/tkvsetup32.ini", ""); }

    void Set(const char* section, const char* key, const std::string& value) {
        ASSERT_NE(WritePrivateProfileString(section, key, value.c_str(), "tkvsetup32.ini"), 0);
    }
    std::string Get(const char* section, const char* key) {
        char buffer[512];
        GetPrivateProfileString(section, key, "<none>", buffer, sizeof buffer, "tkvsetup32.ini");
        return buffer;
    }
    std::string home() const { return suite_.home(); }

    tkvtest::TempSuite suite_;
    platform::RecordingMessageBoxes boxes_;
};

using tkvtest::EnsureApp;
using tkvtest::WhenShown;

template <typename T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

}  // namespace corbel::ui::test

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

inline QApplication& EnsureApp() {
  static int argc = 1;
  static char name[] = "driver_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs action once the dialog's event loop runs; a dialog still open after the watchdog's limit
// is ended with watchdogResult and the test fails.
inline void WhenShown(QDialog& dialog, std::function<void()> action, int watchdogResult = -1) {
  QTimer::singleShot(0, &dialog, std::move(action));
  auto* watchdog = new QTimer(&dialog);
  watchdog->setSingleShot(true);
  QObject::connect(watchdog, &QTimer::timeout, &dialog, [&dialog, watchdogResult] {
    ADD_FAILURE() << "dialog still open after the watchdog's limit";
    dialog.done(watchdogResult);
  });
  watchdog->start(30000);
}

template <typename T>
T* Child(QWidget& w, int id) {
  return w.findChild<T*>(QString::number(id));
}

}  // namespace corbel::ui::test

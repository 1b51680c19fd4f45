// One offscreen Qt application for the widget tests, and a helper that acts on a
// modal dialog once it runs, with a watchdog that ends a dialog left open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

namespace tkvtest {

inline QApplication& EnsureApp() {
    static int argc = 1;
    static char name[] = "utilities_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs action on the dialog once its event loop runs; a dialog still open after
// the watchdog's limit is ended with watchdogResult and the test fails.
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

}  // namespace tkvtest

// The dialogs' widget tests: the offscreen application with the Qt bridge, a bounded run of
// Qt's loop, controls by id, and a Warning host that records what the dialog asks.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <platform/qt/QtBridge.h>

#include "UiTestEnv.h"
#include "WarningLogic.h"
#include "qt_app.h"

namespace trellan::test {

template <typename T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

class QtSuiteFixture : public SuiteFixture {
protected:
    void SetUp() override {
        tkvtest::EnsureApp();
        platform::qt::InstallQtBridge();
    }
    // Runs the Qt loop until done holds, for at most 20 s of real time.
    static bool Until(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 20000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
};

class RecordingWarningHost : public WarningHost {
public:
    bool ChangeSystemMode(int mode) override {
        calls.push_back("ChangeSystemMode " + std::to_string(mode));
        return true;
    }
    void ShowJobQueueDialog() override { calls.push_back("ShowJobQueueDialog"); }
    void CloseJobQueueDialog() override { calls.push_back("CloseJobQueueDialog"); }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> calls;
};

}  // namespace trellan::test

// A qzmsg.xlt of the tests' own in the suite directory (csvPath's default), so that every text a
// dialog shows can be told from the next one.
#pragma once

#include <QWidget>

#include <string>

#include "UiTestEnv.h"
#include "qt_app.h"

namespace trellan::test {

// A dialog's control by its id.
template <typename T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

class QzMsgSuite : public SuiteFixture {
protected:
    QzMsgSuite() {
        tkvtest::EnsureApp();
        tkvtest::TempSuite::Write(
            suite_.home() + "/qzmsg.xlt",
            "[STATUSBARMENU]\n0=Menu Status\n1=Menu Queue\n2=Menu Mode\n3=Menu Help\n4=Menu Reinit\n"
            "5=Menu About\n"
            "[JOBSTATES]\n0=JS0\n1=JS1\n2=JS2\n3=JS3\n4=JS4\n5=JS5\n6=JS6\n7=JS7\n8=JS8\n9=JS9\n"
            "10=JS10\n11=JS11\n12=JS12\n"
            "[MISCMSG]\n0=copies of\n1=Notice 28\n2=Mode question\n4=Mode failed\n5=Fault 504\n"
            "6=Reinit question\n7=Retry question\n8=Fault 511\n9=Mode timed out\n99=About text\n"
            "100=Bar caption\n");
    }
};

}  // namespace trellan::test

// Pictures of the manager's dialogs for a reviewer, each checked for texts that do not fit (the
// shared picture check): a PNG of a widget into screenshots/ of the build directory, named by
// dialog id and state. Never compared. The dialogs' status bars paint their panes themselves; their
// pane texts are checked too.
#pragma once

#include <QWidget>

#include <string>

#include "JobStatusBar.h"
#include "PictureCheck.h"

namespace trellan::test {

inline void CheckStatusBarPanes() {
    static const bool added = [] {
        tkvtest::AddPaintedTexts([](const QWidget& w) {
            std::vector<tkvtest::PaintedText> texts;
            auto* bar = dynamic_cast<const CDlgStatusBar*>(&w);
            if (!bar) return texts;
            for (int i = 0; i < bar->paneCount(); ++i)
                if (!bar->PaneText(i).empty())
                    texts.push_back({QString::fromStdString(bar->PaneText(i)), bar->PaneTextRect(i),
                                     QStringLiteral("pane %1").arg(i)});
            return texts;
        });
        return true;
    }();
    (void)added;
}

inline void SaveScreenshot(QWidget& widget, const std::string& name) {
    CheckStatusBarPanes();
    EXPECT_TRUE(tkvtest::Picture(widget, name));
}

}  // namespace trellan::test

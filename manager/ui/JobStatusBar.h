// The status bars of the manager's dialogs. CDlgStatusBar is a bar of panes at the bottom of a
// dialog, drawn in a copy of the dialog's font; SetIndicators grows the dialog by the bar's
// height. CJobStatusBar puts JobStatusBarLogic on it: its own platform window receives the
// registrations' messages, panes 2 and 3 are LEDs in their COLORREF colours, and a right-click
// toggles them and opens the service menu. Id 59393.
#pragma once

#include <QWidget>

class QSpacerItem;

#include <memory>
#include <vector>

#include "JobStatusBarLogic.h"

namespace trellan {

class CDlgStatusBar : public QWidget {
public:
    explicit CDlgStatusBar(QWidget* parent);
    // Gives back what the bar took from a parent that stays: its height and the width kept for it.
    ~CDlgStatusBar() override;
    // Takes the parent's font and text colour; id becomes the object name.
    bool Create(QWidget* parent, std::uint32_t style, int id);
    // One pane per id; pane 0 stretches. The parent grows by the bar's height (once, however often
    // it is called) and the bar sits at its bottom.
    bool SetIndicators(const std::vector<int>& ids);
    void SetPaneText(int pane, const std::string& text);
    std::string PaneText(int pane) const;
    void SetPaneWidth(int pane, int width);
    // The pane's rectangle in the bar.
    QRect PaneRect(int pane) const;
    // Where the pane's text is drawn: the pane less its inner margins.
    QRect PaneTextRect(int pane) const;
    int paneCount() const { return static_cast<int>(panes_.size()); }
    void SetOwnerDraw(int pane, bool on);
    // Texts the pane must be able to show whole, besides its current one (pane 0 stretches to the
    // longest; another pane widens beyond its set width only for a longer text).
    void ReserveTexts(int pane, const std::vector<std::string>& texts);
    // The bar's width at which every pane shows its texts whole; the dialog is kept that wide.
    int NeededWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Draws an owner-drawn pane.
    virtual void DrawItem(QPainter& painter, int pane, const QRect& rect);
    void DoPaint(QPainter& painter);

private:
    void Place();
    // Keeps the parent at least NeededWidth() wide: a zero-height item of that width in its layout.
    void KeepParentWide();
    int TextWidth(const std::string& text) const;
    int PaneWidth(int pane) const;
    struct Pane {
        int id;
        int width;
        std::string text;
        bool ownerDraw = false;
        int reserved = 0;  // the widest reserved text's width
    };
    std::vector<Pane> panes_;
    QSpacerItem* widthItem_ = nullptr;
    int keptWidth_ = 0;
    int addedHeight_ = 0;  // what the parent's layout and height took for the bar
    QColor textColour_;
};

class CJobStatusBar : public CDlgStatusBar {
public:
    CJobStatusBar(DialogCalls& calls, QWidget* parent);
    ~CJobStatusBar() override;
    // Four panes, the registrations on the bar's own window; owner: the dialog's window that owns
    // the bar's boxes.
    void Initialize(HWND owner);
    // Withdraws the registrations (once).
    void Unregister();
    // The bar's platform window (0 before Initialize).
    HWND Handle() const;
    const JobStatusBarLogic& logic() const { return logic_; }
    // The menu's command entry (what a chosen item does).
    void OnCommand(int command);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void DrawItem(QPainter& painter, int pane, const QRect& rect) override;

private:
    class Receiver;
    void Render();
    JobStatusBarLogic logic_;
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace trellan

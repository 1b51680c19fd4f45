// The status bars of the manager's dialogs. CDlgStatusBar is a bar of panes at the bottom of a
// dialog, drawn in a copy of the dialog's font; SetIndicators grows the dialog by the bar's
// height. CJobStatusBar puts JobStatusBarLogic on it: its own platform window receives the
// registrations' messages, panes 2 and 3 are LEDs in their COLORREF colours, and a right-click
// toggles them and opens the service menu. Id 59393.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "JobStatusBarLogic.h"

namespace trellan {

class CDlgStatusBar : public QWidget {
 public:
  explicit CDlgStatusBar(QWidget* parent);
  // Takes the parent's font and text colour; id becomes the object name.
  bool Create(QWidget* parent, std::uint32_t style, int id);
  // One pane per id; pane 0 stretches. The parent grows by the bar's height and the bar sits at
  // its bottom.
  bool SetIndicators(const std::vector<int>& ids);
  void SetPaneText(int pane, const std::string& text);
  std::string PaneText(int pane) const;
  void SetPaneWidth(int pane, int width);
  // The pane's rectangle in the bar.
  QRect PaneRect(int pane) const;
  int paneCount() const { return static_cast<int>(panes_.size()); }
  void SetOwnerDraw(int pane, bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Draws an owner-drawn pane.
  virtual void DrawItem(QPainter& painter, int pane, const QRect& rect);
  void DoPaint(QPainter& painter);

 private:
  void Place();
  struct Pane {
    int id;
    int width;
    std::string text;
    bool ownerDraw = false;
  };
  std::vector<Pane> panes_;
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

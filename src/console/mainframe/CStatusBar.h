#pragma once
// CStatusBar: the main window's status bar, a bar along the bottom of the frame that the frame's
// layout places like its other bars. It shows panes side by side: the first (the message pane)
// takes the width the others leave; each indicator pane is as wide as its text and shows that
// text only while its key state is on. A size grip sits in the bottom right corner while the
// window is not maximised. Long operations put a progress control over the bar (the progress
// host), from 300 pixels in to the right edge, while they run.
#include <QPointer>
#include <QString>
#include <vector>

#include "uikit/bars/TKDockBase.h"

class QProgressBar;

class CStatusBar : public TKBarBase {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(CStatusBar)

 public:
  // The status bar's identifier and the ids of the indicators' texts.
  static constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
  static constexpr UINT ID_SEPARATOR = 0;
  static constexpr UINT ID_INDICATOR_CAPS = 59137;
  static constexpr UINT ID_INDICATOR_NUM = 59138;
  static constexpr UINT ID_INDICATOR_SCRL = 59139;
  // The progress control's id and how far in from the bar's left edge it starts.
  static constexpr UINT IDC_PROGRESS = 1234;
  static constexpr int kProgressLeft = 300;

  CStatusBar();
  ~CStatusBar() override;

  // A child bar of `parent` along its bottom edge.
  BOOL Create(QWidget* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_BOTTOM,
              UINT id = AFX_IDW_STATUS_BAR);
  // One pane per id: ID_SEPARATOR for a message pane, else an indicator showing the id's text.
  BOOL SetIndicators(const UINT* ids, int count);
  int GetCount() const { return int(m_panes.size()); }
  UINT GetItemID(int index) const;
  // The pane's rectangle in client coordinates (empty for a bad index).
  QRect GetItemRect(int index) const;
  BOOL SetPaneText(int index, const QString& text);
  QString GetPaneText(int index) const;
  // An indicator shows its text only while enabled (its key state on).
  void EnablePane(int index, bool on);
  bool IsPaneEnabled(int index) const;
  // Each indicator follows its lock key, as the keyboard's lights show it (off where the
  // system has no such light).
  void UpdateIndicators();

  // The progress host.
  QProgressBar* Progress() const { return m_progress; }
  void ShowProgress(int range);
  void SetProgressPos(int pos);
  void HideProgress();

  QSize CalcFixedLayout(BOOL stretch, BOOL horz) override;
  QSize CalcDynamicLayout(int length, DWORD mode) override;

 protected:
  void OnPaint(QPainter& p, const QRect& clip) override;
  void ClientRectChanged() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  struct Pane {
    UINT id = 0;
    QString text;
    bool enabled = true;
    bool stretch = false;
    int width = 0;  // the text's width for an indicator
  };
  void PlaceProgress();
  bool ShowsGrip() const;
  QRect GripRect() const;

  std::vector<Pane> m_panes;
  QProgressBar* m_progress = nullptr;
};

// The text of an indicator id ("CAP", "NUM", "SCRL"); empty for another id.
QString IndicatorText(UINT id);

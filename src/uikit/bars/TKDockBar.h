#pragma once
// TKDockBar: the strip on one side of a frame (or inside a floating frame) that holds docked bars
// in rows. The sizable bars of a row share its length by their row shares; splitters between bars
// and between a row and the frame's centre resize them; a bar can be expanded to fill its row and
// contracted back; a dragged bar docks where its outline showed it. TKMiniDockFrameWnd is the
// floating frame of undocked bars.
#include <QCursor>
#include <list>
#include <memory>

#include "uikit/bars/TKDockBase.h"

class TKBarSavedInfo;
class TKControlBar;
class TKBarDockContext;

class TKDockBar : public TKDockBarBase {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKDockBar)

 public:
  static constexpr int kSplitter = 6;
  static constexpr int kLine = 2;
  static constexpr int kMinBarInRow = 24;
  static constexpr int kMinRowOrCentre = 19;

  struct Splitter {
    int orientation = 0;  // 1: a vertical strip (between bars of a horizontal row, or beside a column)
    bool withinRow = false;
    QRect rect;
    int index = 0;        // the last bar before it
    bool used = false;
    int minPos = 0, maxPos = 0;  // bounds of its leading edge while dragged
  };
  struct SeparatorLine {
    int orientation = 0;
    QRect rect;
    bool used = false;
  };

  explicit TKDockBar(bool floating = false, bool mdiChild = false);
  ~TKDockBar() override;

  std::vector<TKBarBase*> m_arrRepaint;
  std::vector<std::unique_ptr<SeparatorLine>> m_lines;
  std::vector<std::unique_ptr<Splitter>> m_splitters;
  BOOL m_bMDIChild;
  TKBarBase* m_pArrivedBar = nullptr;
  BOOL m_bNoRedraw = FALSE;
  float m_fMinShare = 0.05f;

  QSize CalcFixedLayout(BOOL stretch, BOOL horz) override;
  int GetDockedVisibleCount() const override;

  virtual BOOL IsBarExpanded(TKBarBase* bar);
  virtual BOOL IsExpandDisabled(TKBarBase* bar);
  virtual void AttachBar(TKBarBase* bar, TKBarDockContext* placement);
  virtual BOOL GetRowBars(std::list<TKBarBase*>& list, TKBarBase* bar);
  virtual void ExpandBar(TKBarBase* bar, int code);
  virtual void BarArrivedFromFloat(TKBarBase* bar);
  virtual void Redraw();
  virtual Splitter* AddSplitter(bool withinRow, int orientation, const QRect& rect, int index);
  virtual void SetSplitterBounds(Splitter* splitter);
  virtual SeparatorLine* AddSeparatorLine(int orientation, const QRect& rect);
  virtual void MarkRowForRepaint(TKBarBase* bar);
  virtual void NormalizeRow(int start, TKBarBase* favoured, int* sizable, int* fixed);
  virtual void UpdateMinimumShare();
  virtual float AddShare(float amount, TKBarBase* bar);
  virtual int InsertByRect(TKBarBase* bar, const QRect& rect, QPoint middle);
  virtual int InsertAtOutline(TKBarBase* bar, TKBarDockContext* placement);
  virtual int InsertAsFirstRow(TKBarBase* bar);
  virtual int InsertEntry(int index, TKBarBase* bar);
  // The outline (screen) for a drag of `bar` with `dragRect` at `cursor`; fills the insertion data.
  virtual QRect ComputeOutline(TKBarBase* bar, const QRect& dragRect, QPoint cursor,
                               TKBarDockContext* context);
  virtual void ApplySplitterMove(Splitter* splitter, int delta);

  void DockControlBar(TKBarBase* bar, const QRect* rect) override;
  void ReDockControlBar(TKBarBase* bar, const QRect* rect) override;
  BOOL RemoveControlBar(TKBarBase* bar, int exclude = -1, bool placeholder = true) override;
  // The index before which a bar with `rect` (client coordinates) goes for a point; the array's
  // size for a new last row.
  int FindInsertIndex(const QRect& rect, QPoint point) const;
  // Saved layout: the dock bar's record (its rows by bar id, placeholders as id + 0x10000, 0
  // ending a row; a floating dock bar's screen position; the host placement of an MDI child),
  // and putting the listed bars back into it in that order.
  void SaveDockBarInfo(TKBarSavedInfo* info);
  void RestoreDockBarInfo(TKBarSavedInfo* info, TKFrameBase* frame);

  int RowStart(int index) const;  // first entry of the row holding `index`
  int RowEnd(int index) const;    // the row end closing it
  int RowThickness(int index);
  // The length along the rows (width of a horizontal dock bar).
  int DockLength() const;
  Splitter* SplitterAt(QPoint client) const;
  // Splitter drags are driven by the captured mouse; TRUE while one runs.
  bool IsSplitterDragging() const { return m_dragSplitter != nullptr; }
  BOOL StartSplitterDrag(Splitter* splitter, QPoint screen);
  // The outline of the splitter drag now (screen), null when none runs.
  QRect SplitterOutline() const;
  // The dock bar's length along its rows while a layout runs (0 outside one).
  int m_layoutLength = 0;
  TKControlBar* AsToolkitBar(TKBarBase* bar) const;
  void MarkFrom(int index);
  // The layout mode that measures `bar` in this dock bar.
  DWORD MeasureMode(TKBarBase* bar) const;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnSizeParent(TKSizeParentParams* params) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void TakeOverStyle(TKBarBase* bar);
  void PositionBar(TKBarBase* bar, const QRect& r, TKDeferWindowPos* dwp);
  void SplitterDragMove(QPoint screen);
  void SplitterDragEnd(QPoint screen, bool accept);

  Splitter* m_dragSplitter = nullptr;
  Splitter m_dragCopy;     // the splitter being dragged (layouts may rebuild the list meanwhile)
  QPoint m_dragStart;      // screen
  int m_dragPos = 0;       // the leading edge now (client, along the splitter's axis)
  int m_dragStartPos = 0;
  TKCaptureSink* m_dragSink = nullptr;
  TKDragOutline m_dragOutline;
  QRect m_layoutRect;      // what the frame gave in the size-parent pass that runs
  bool m_layoutQuery = false;
  QRect m_lastOutline;
  QPoint m_lastOutlineCursor;
};

class TKMiniDockFrameWnd : public TKMiniFrameBase {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKMiniDockFrameWnd)

 public:
  TKMiniDockFrameWnd();
  ~TKMiniDockFrameWnd() override;
  virtual BOOL Create(TKFrameBase* parent, DWORD barStyle);
  void RecalcLayout() override;
  virtual void FitToBars(int x, int y);
  TKDockBar m_wndDockBar{true, false};
  bool m_bInLayout = false;
  DWORD m_dwFrameStyle = 0;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  bool OnNcLButtonDown(int hitTest, QPoint screen) override;
  void OnNcLButtonDblClk(int hitTest, QPoint screen) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool SyncsActive() const override;
};

// Floating-frame styles.
constexpr DWORD MFS_MOVEFRAME = 0x0001;
constexpr DWORD MFS_4THICKFRAME = 0x0002;
constexpr DWORD MFS_THICKFRAME = 0x0004;
constexpr DWORD MFS_SYNCACTIVE = 0x0008;
constexpr DWORD MFS_BLOCKSYSMENU = 0x0010;

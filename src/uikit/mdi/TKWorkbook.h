#pragma once
// The workbook: an MDI frame that shows one tab per child in a strip below the MDI client, as
// the sheets of a workbook. A click on a tab activates its child; a title too long for its tab is
// cut with "..." and shown whole as the tab's tool tip. TKWorksheet is the child that keeps its
// tab up to date, TKControlBarWorksheet the one whose content is a control bar, TKWorkbookClient
// the workbook's hold on the MDI client (its margins, which make room for the tabs, and the
// relay that tells the workbook that the active child changed). The strip is off until
// SetTabsShown(TRUE).
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <memory>
#include <vector>

#include "uikit/mdi/TKMDIFrameWnd.h"
#include "uikit/mdi/TKWorkbookTabs.h"

class TKWorkbook;
class TKWorksheet;

// Sent to the workbook when the active child may have changed; and by an activated worksheet to
// the MDI client (wParam and lParam -1).
constexpr UINT TKWM_WORKBOOKACTIVE = 0x084D;
constexpr UINT TKWM_WORKSHEETACTIVE = 0x084E;

class TKWorkbookClient {
 public:
  TKWorkbookClient(TKWorkbook* workbook, QMdiArea* client) : m_pWorkbook(workbook), m_pClient(client) {}
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  QMargins Margins() const { return QMargins(m_nLeft, m_nTop, m_nRight, m_nBottom); }
  QMdiArea* GetClient() const { return m_pClient; }
  // WM_MDISETMENU and the worksheet's message: a real menu change (parameters not -1) goes on as
  // WM_MDISETMENU; the workbook then hears that the active child may have changed.
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  TKWorkbook* m_pWorkbook;
  QMdiArea* m_pClient;
};

class TKWorkbook : public TKMDIFrameWnd {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKWorkbook)

 public:
  TKWorkbook();
  ~TKWorkbook() override;

  BOOL CreateClient() override;
  TKWorkbookClient* GetWorkbookClient() const { return m_pClientSub.get(); }

  // The strip of tabs (off at first).
  void SetTabsShown(BOOL shown);
  BOOL AreTabsShown() const { return m_bTabsShown; }
  void SetShowIcons(BOOL show);
  const TKTabMetrics& Metrics() const { return m_metrics; }
  const std::vector<TKWorksheet*>& Worksheets() const { return m_sheets; }
  QFont GetTabFont() const { return m_font; }

  // The MDI client's rectangle in the frame's client coordinates, and that grown by the margins.
  QRect ClientRect() const;
  virtual QRect GetEraseRect() const;
  virtual BOOL CanActivateTab(TKWorksheet* sheet) { return TRUE; }
  virtual void AddTab(TKWorksheet* sheet);
  virtual void RemoveTab(TKWorksheet* sheet);
  virtual void InvalidateTab(TKWorksheet* sheet, BOOL toRightEdge);
  virtual BOOL TabTextFits(TKWorksheet* sheet);
  virtual TKWorkbookTabs::Polygon GetTabPolygon(TKWorksheet* sheet);
  virtual QString GetTabText(TKWorksheet* sheet);
  virtual QRect GetTabTextRect(TKWorksheet* sheet);
  virtual void DrawTab(QPainter& p, TKWorksheet* sheet);
  virtual void DrawClientFrame(QPainter& p);
  virtual void DrawTabContents(QPainter& p, TKWorksheet* sheet);
  virtual QIcon GetTabIcon(TKWorksheet* sheet);
  virtual void SetTabIcon(TKWorksheet* sheet, const QIcon& icon, BOOL redraw);

  // Whether the sheet has a tab now (its window is not hidden), and how many before it have none.
  bool IsTabShown(const TKWorksheet* sheet) const;
  int HiddenBefore(const TKWorksheet* sheet) const;
  // The first shown sheet whose tab holds a client point; null when none.
  TKWorksheet* SheetAt(QPoint client);
  // The tool under a client point: the tab's index + 1 with its bounding box and full title;
  // -1 when no tab is there or its title fits.
  int ToolHitTest(QPoint client, QRect* rect, QString* text);
  TKWorksheet* GetActiveSheet() const;
  // What the tabs show (the title as drawn, cut when needed).
  QString ShownTabText(TKWorksheet* sheet);

  void RecalcLayout() override;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(QPainter& p, const QRect& clip) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;
  void RecalcTabWidth(bool invalidate);
  void InvalidateStrip();
  int TextWidth(const QString& text) const;
  void ApplyMargins();

  std::vector<TKWorksheet*> m_sheets;
  BOOL m_bTabsShown = FALSE;
  BOOL m_bShowIcons = TRUE;
  QFont m_font;
  std::unique_ptr<TKWorkbookClient> m_pClientSub;
  TKTabMetrics m_metrics;
  QRect m_rectLastClient;
  BOOL m_bFullRepaint = FALSE;
  int m_nActiveTab = -1;
  bool m_bToolTips = false;  // on with the first tab
};

class TKWorksheet : public TKMDIChildWnd {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKWorksheet)

 public:
  TKWorksheet();
  ~TKWorksheet() override;
  BOOL LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style = WS_VISIBLE,
                 const QRect& rect = QRect()) override;
  void OnMDIActivate(BOOL activate, TKMDIChildWnd* other) override;
  TKWorkbook* GetWorkbook() const;

  QIcon m_icon;
  int m_nTabIndex = -1;
  BOOL m_bActivatedByTab = FALSE;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  bool m_bTabAdded = false;
};

class TKControlBarWorksheet : public TKWorksheet, public TKBarChildHost {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKControlBarWorksheet)

 public:
  TKControlBarWorksheet();
  ~TKControlBarWorksheet() override;
  BOOL LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style = WS_VISIBLE,
                 const QRect& rect = QRect()) override;
  TKDockBar* GetHostDockBar() override { return &m_wndDockBar; }
  void RecalcLayout() override;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void ClientRectChanged() override;
  void OnSubWindowMoved(QPoint screen) override;
};

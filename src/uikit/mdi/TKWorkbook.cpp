/*
 * Keeps a list of worksheets in step with a strip of tabs painted under the MDI client. Sheets add
 * themselves in LoadFrame and remove themselves on WM_DESTROY or in their destructor, and
 * m_nTabIndex mirrors each one's place in the list. Tab geometry comes from TKWorkbookTabs, fed
 * with the client rectangle, the metrics and the sheet's slot, so drawing, hit testing and
 * invalidation agree. When a sheet is activated, it tells TKWorkbookClient, which sends
 * TKWM_WORKBOOKACTIVE to the workbook, and that repaints the old and new active tabs. Margins must
 * be set before a layout, and the layout done before tab widths are computed.
 */
#include "uikit/mdi/TKWorkbook.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKWorkbook, TKMDIFrameWnd)
TK_IMPLEMENT_DYNCREATE(TKWorksheet, TKMDIChildWnd)
TK_IMPLEMENT_DYNCREATE(TKControlBarWorksheet, TKWorksheet)

namespace {
// Room below the client for the tabs (4 above them, the raised tab's extra height, 5 below) and
// the 5 pixels round the client that its frame takes.
QMargins TabMargins(const TKTabMetrics& m) { return QMargins(5, 5, 5, 4 + m.height + m.activeExtraHeight + 5); }
}  // namespace

// ---- client ----

LRESULT TKWorkbookClient::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MDISETMENU && message != TKWM_WORKSHEETACTIVE) return 0;
  if (message == WM_MDISETMENU && !(wParam == WPARAM(-1) && lParam == -1)) {
    // The MDI client keeps no window menu here: nothing more to pass on.
  }
  // Both accepted messages end here, whatever their parameters: the workbook looks up the active
  // sheet itself, so nothing about it needs to be passed.
  if (m_pWorkbook) m_pWorkbook->SendMessage(TKWM_WORKBOOKACTIVE);
  return 0;
}

// ---- workbook ----

TKWorkbook::TKWorkbook() : m_font(QApplication::font()) {
  m_pBarChildClass = TK_RUNTIME_CLASS(TKControlBarWorksheet);
}

TKWorkbook::~TKWorkbook() {
  // The sheets go with the client after this: none of them may reach back into the list.
  for (TKWorksheet* sheet : m_sheets) sheet->m_nTabIndex = -1;
  m_sheets.clear();
}

BOOL TKWorkbook::CreateClient() {
  if (!TKMDIFrameWnd::CreateClient()) return FALSE;
  // Made after the base call because it takes the m_pClient pointer. Its margins start at zero, so
  // the client fills its whole place until the tabs are shown.
  m_pClientSub = std::make_unique<TKWorkbookClient>(this, m_pClient);
  return TRUE;
}

void TKWorkbook::SetTabsShown(BOOL shown) {
  if (m_bTabsShown == shown) return;
  m_bTabsShown = shown;
  // The order matters: RecalcLayout shrinks the client by the new margins, and RecalcTabWidth then
  // reads the shrunken client's width. The margins live in m_pClientSub, so CreateClient has to
  // come before this.
  ApplyMargins();
  RecalcLayout();
  RecalcTabWidth(false);
  update();
}

void TKWorkbook::SetShowIcons(BOOL show) {
  m_bShowIcons = show;
  InvalidateStrip();
}

void TKWorkbook::ApplyMargins() {
  if (!m_pClientSub) return;
  // With a tab height of 20 and an extra height of 2, the bottom margin is 4 + 20 + 2 + 5 = 31;
  // the other sides get 5. Hidden tabs give zero margins all round.
  const QMargins m = m_bTabsShown ? TabMargins(m_metrics) : QMargins();
  m_pClientSub->m_nLeft = m.left();
  m_pClientSub->m_nTop = m.top();
  m_pClientSub->m_nRight = m.right();
  m_pClientSub->m_nBottom = m.bottom();
}

QRect TKWorkbook::ClientRect() const {
  if (!m_pClient) return {};
  // The geometry is in widget coordinates; subtracting the client area's origin gives the frame's
  // client coordinates that the tab code and the painting use.
  return m_pClient->geometry().translated(-ClientRectInWidget().topLeft());
}

QRect TKWorkbook::GetEraseRect() const {
  return m_pClientSub ? ClientRect().marginsAdded(m_pClientSub->Margins()) : ClientRect();
}

void TKWorkbook::RecalcLayout() {
  TKMDIFrameWnd::RecalcLayout();
  // The view's place less the client's margins: the tabs and the client's frame go there.
  if (m_pClient && m_pClientSub && !m_pClientSub->Margins().isNull()) {
    // This relies on the base call having just placed the client at full size; shrinking an
    // already shrunken rectangle would take the margins off twice. A frame too small for them
    // leaves an empty client at its top left corner.
    const QRect shrunk = m_pClient->geometry().marginsRemoved(m_pClientSub->Margins());
    m_pClient->setGeometry(shrunk.isValid() ? shrunk : QRect(m_pClient->geometry().topLeft(), QSize(0, 0)));
  }
  const QRect client = ClientRect();
  // Tab positions hang on the client's left and bottom edges and their width on its width, so a
  // move or resize calls for a full repaint, and an unchanged rectangle for none.
  if (client != m_rectLastClient) {
    m_rectLastClient = client;
    if (m_bTabsShown) {
      RecalcTabWidth(false);
      update();
    }
  }
}

int TKWorkbook::TextWidth(const QString& text) const { return QFontMetrics(m_font).horizontalAdvance(text); }

void TKWorkbook::RecalcTabWidth(bool invalidate) {
  const int old = m_metrics.width;
  // The count includes sheets whose windows are hidden, so hiding one doesn't change the width of
  // the others.
  m_metrics.width =
      TKWorkbookTabs::TabWidth(ClientRect().width(), int(m_sheets.size()), m_metrics.maxWidth, m_metrics.width);
  if (invalidate && old != m_metrics.width && m_bTabsShown) InvalidateStrip();
}

void TKWorkbook::InvalidateStrip() {
  if (!m_bTabsShown) return;
  const QRect client = ClientRect();
  // QRect's bottom() is the last row inside, so a client with top 5 and height 300 ends at 304 and
  // the strip starts at 305. The height given is simply large enough to reach past the frame's
  // lower edge.
  InvalidateClient(QRect(0, client.bottom() + 1, GetClientRect().width(), GetClientRect().height()));
}

bool TKWorkbook::IsTabShown(const TKWorksheet* sheet) const {
  return sheet && sheet->GetSubWindow() && !sheet->GetSubWindow()->isHidden() && sheet->IsWindow();
}

// Hidden sheets keep their index but take no room: for a sheet at index 3 with the one at index 1
// hidden the answer is 1, and Slot gets both numbers to place the tab.
int TKWorkbook::HiddenBefore(const TKWorksheet* sheet) const {
  int hidden = 0;
  for (int i = 0; i < sheet->m_nTabIndex && i < int(m_sheets.size()); ++i)
    if (!IsTabShown(m_sheets[size_t(i)])) ++hidden;
  return hidden;
}

void TKWorkbook::AddTab(TKWorksheet* sheet) {
  // Adding a sheet twice does nothing, which keeps the indexes unique.
  if (std::find(m_sheets.begin(), m_sheets.end(), sheet) != m_sheets.end()) return;
  m_sheets.push_back(sheet);
  sheet->m_nTabIndex = int(m_sheets.size()) - 1;
  const int old = m_metrics.width;
  RecalcTabWidth(false);
  // A changed width moves the other tabs too, so the whole strip is repainted; if the width stays
  // the same, the new tab alone is enough, except for the first sheet, which repaints the whole
  // client area.
  if (old != m_metrics.width && m_bTabsShown)
    InvalidateStrip();
  else if (m_sheets.size() == 1)
    InvalidateClient();
  else
    InvalidateTab(sheet, FALSE);
  m_bToolTips = true;
}

void TKWorkbook::RemoveTab(TKWorksheet* sheet) {
  auto it = std::find(m_sheets.begin(), m_sheets.end(), sheet);
  if (it == m_sheets.end()) return;
  // Must come before the erase: the tab's place is worked out from its index, and InvalidateTab
  // ignores a sheet whose index is -1. Up to the right edge, since the tabs after it move left.
  InvalidateTab(sheet, TRUE);
  const int removed = sheet->m_nTabIndex;
  it = m_sheets.erase(it);
  for (; it != m_sheets.end(); ++it) (*it)->m_nTabIndex -= 1;
  sheet->m_nTabIndex = -1;
  // The raised tab keeps standing for the same sheet: one removed before it moves it left.
  if (removed >= 0 && removed < m_nActiveTab) m_nActiveTab -= 1;
  // With the raised tab at index 3, removing index 1 makes it 2. If the raised tab was the last
  // one and is itself removed, its index now equals the list's size and is reset to -1.
  if (m_nActiveTab >= int(m_sheets.size())) m_nActiveTab = -1;
  const int old = m_metrics.width;
  RecalcTabWidth(false);
  if (old != m_metrics.width) InvalidateStrip();
}

void TKWorkbook::InvalidateTab(TKWorksheet* sheet, BOOL toRightEdge) {
  if (!sheet || sheet->m_nTabIndex < 0 || !m_bTabsShown) return;
  const QRect client = ClientRect();
  InvalidateClient(TKWorkbookTabs::InvalidRect(m_metrics, TKWorkbookTabs::Slot(sheet->m_nTabIndex, HiddenBefore(sheet)),
                                               client.left(), client.bottom() + 1, toRightEdge,
                                               GetClientRect().right() + 1));
}

TKWorksheet* TKWorkbook::GetActiveSheet() const { return qobject_cast<TKWorksheet*>(MDIGetActive()); }

TKWorkbookTabs::Polygon TKWorkbook::GetTabPolygon(TKWorksheet* sheet) {
  const QRect client = ClientRect();
  // A clicked sheet counts as raised from the press on, even before it has become the active
  // child.
  const bool raised = sheet == GetActiveSheet() || sheet->m_bActivatedByTab;
  return TKWorkbookTabs::TabPolygon(m_metrics, TKWorkbookTabs::Slot(sheet->m_nTabIndex, HiddenBefore(sheet)), raised,
                                    client.left(), client.bottom() + 1);
}

QString TKWorkbook::GetTabText(TKWorksheet* sheet) { return sheet->GetWindowText(); }

QIcon TKWorkbook::GetTabIcon(TKWorksheet* sheet) { return m_bShowIcons ? sheet->m_icon : QIcon(); }

void TKWorkbook::SetTabIcon(TKWorksheet* sheet, const QIcon& icon, BOOL redraw) {
  sheet->m_icon = icon;
  if (redraw) InvalidateTab(sheet, FALSE);
}

QRect TKWorkbook::GetTabTextRect(TKWorksheet* sheet) {
  // The 16 is the icon size that DrawTabContents paints; without an icon the text gets that room.
  return TKWorkbookTabs::TextRect(GetTabPolygon(sheet), GetTabIcon(sheet).isNull() ? 0 : 16);
}

BOOL TKWorkbook::TabTextFits(TKWorksheet* sheet) {
  // Measured in m_font, the font DrawTabContents draws with; a different one would make the fit
  // test and the cut text disagree with what is painted.
  return TKWorkbookTabs::TextFits(GetTabText(sheet), GetTabTextRect(sheet).width(),
                                  [this](const QString& t) { return TextWidth(t); });
}

QString TKWorkbook::ShownTabText(TKWorksheet* sheet) {
  return TKWorkbookTabs::FitText(GetTabText(sheet), GetTabTextRect(sheet).width(),
                                 [this](const QString& t) { return TextWidth(t); });
}

TKWorksheet* TKWorkbook::SheetAt(QPoint client) {
  // Where the polygons of two tabs share a point, the sheet with the lower index wins.
  for (TKWorksheet* sheet : m_sheets)
    if (IsTabShown(sheet) && TKWorkbookTabs::Contains(GetTabPolygon(sheet), client)) return sheet;
  return nullptr;
}

int TKWorkbook::ToolHitTest(QPoint client, QRect* rect, QString* text) {
  if (!m_bTabsShown || !m_bToolTips) return -1;
  TKWorksheet* sheet = SheetAt(client);
  if (!sheet || TabTextFits(sheet)) return -1;
  if (rect) *rect = TKWorkbookTabs::BoundingRect(GetTabPolygon(sheet));
  if (text) *text = GetTabText(sheet);
  // One more than the index, so that the first tab gives 1 and event can test for a result above
  // 0.
  return sheet->m_nTabIndex + 1;
}

void TKWorkbook::DrawClientFrame(QPainter& p) {
  const TKGlobals& g = TKGlobalData();
  // A sunken edge 5 pixels out from the client: shadow then black at top and left, white then
  // face at bottom and right.
  const QRect outer = ClientRect().adjusted(-2, -2, 2, 2);
  TKDraw3dRect(p, outer, g.clrBtnShadow, g.clrBtnHilite);
  TKDraw3dRect(p, outer.adjusted(1, 1, -1, -1), g.clrWindowFrame, g.clrBtnFace);
  // The outermost line runs along the margins' edge, so it encloses the tab strip as well as the
  // client.
  const QRect erase = GetEraseRect();
  TKDraw3dRect(p, erase, g.clrBtnHilite, g.clrBtnShadow);
}

void TKWorkbook::DrawTab(QPainter& p, TKWorksheet* sheet) {
  const TKWorkbookTabs::Polygon poly = GetTabPolygon(sheet);
  const TKGlobals& g = TKGlobalData();
  QPolygon outline;
  for (const QPoint& pt : poly) outline << pt;
  // The outline is drawn point by point from 0 to 5, each stretch in its own colour, so the
  // polygon's point order is part of this code; save and restore keep the pens from leaking to the
  // caller.
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(TKColor(g.clrBtnFace));
  p.drawPolygon(outline);
  p.setBrush(Qt::NoBrush);
  const bool active = sheet == GetActiveSheet();
  // The left edge and its bevel in white, the bottom and right in black with a shadow inside.
  p.setPen(TKColor(g.clrBtnHilite));
  p.drawLine(poly[0], poly[1]);
  p.drawLine(poly[1], poly[2]);
  p.setPen(TKColor(g.clrWindowFrame));
  p.drawLine(poly[2], poly[3]);
  p.drawLine(poly[3], poly[4]);
  p.drawLine(poly[4], poly[5]);
  p.setPen(TKColor(g.clrBtnShadow));
  p.drawLine(poly[2] + QPoint(1, -1), poly[3] + QPoint(0, -1));
  p.drawLine(poly[4] + QPoint(-1, 0), poly[5] + QPoint(-1, active ? 0 : 1));
  if (!active) {
    // An inactive tab sits behind the client's frame.
    p.setPen(TKColor(g.clrWindowFrame));
    p.drawLine(poly[0], poly[5]);
  }
  p.restore();
  DrawTabContents(p, sheet);
}

void TKWorkbook::DrawTabContents(QPainter& p, TKWorksheet* sheet) {
  const TKWorkbookTabs::Polygon poly = GetTabPolygon(sheet);
  const QIcon icon = GetTabIcon(sheet);
  if (!icon.isNull()) icon.paint(&p, QRect(QPoint(poly[2].x() + 1, poly[0].y() + 4), QSize(16, 16)));
  const QRect text = GetTabTextRect(sheet);
  // A tab too narrow for any text still shows its icon.
  if (text.width() <= 0) return;
  p.save();
  p.setFont(m_font);
  p.setPen(TKColor(TKGlobalData().clrWindowText));
  p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, ShownTabText(sheet));
  p.restore();
}

void TKWorkbook::OnPaint(QPainter& p, const QRect& clip) {
  TKMDIFrameWnd::OnPaint(p, clip);
  if (!m_bTabsShown || !m_pClient) return;
  DrawClientFrame(p);
  // Null when no child is active or the active one is not a TKWorksheet; the loop then draws every
  // shown tab as an ordinary one.
  TKWorksheet* active = GetActiveSheet();
  for (TKWorksheet* sheet : m_sheets)
    if (sheet != active && IsTabShown(sheet)) DrawTab(p, sheet);
  // The active tab last, over its neighbours.
  if (active && IsTabShown(active)) DrawTab(p, active);
}

void TKWorkbook::mousePressEvent(QMouseEvent* e) {
  if (m_bTabsShown && e->button() == Qt::LeftButton) {
    TKWorksheet* sheet = SheetAt(WidgetToClient(e->position()));
    if (sheet && sheet != GetActiveSheet() && CanActivateTab(sheet)) {
      // Set before the invalidation and the activation, so that the polygon is already the raised
      // one when the tab's area is computed. It lasts until the mouse button is released.
      sheet->m_bActivatedByTab = TRUE;
      InvalidateTab(sheet, FALSE);
      sheet->MDIActivate();
    }
  }
  TKMDIFrameWnd::mousePressEvent(e);
}

void TKWorkbook::mouseReleaseEvent(QMouseEvent* e) {
  if (m_bTabsShown) {
    // All sheets are checked, not just the one under the mouse, since the button may go up
    // anywhere.
    for (TKWorksheet* sheet : m_sheets)
      if (sheet->m_bActivatedByTab) {
        sheet->m_bActivatedByTab = FALSE;
        InvalidateTab(sheet, FALSE);
      }
  }
  TKMDIFrameWnd::mouseReleaseEvent(e);
}

bool TKWorkbook::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip && m_bTabsShown) {
    auto* help = static_cast<QHelpEvent*>(e);
    QRect rect;
    QString text;
    if (ToolHitTest(WidgetToClient(help->pos()), &rect, &text) > 0)
      QToolTip::showText(help->globalPos(), text, this, rect.translated(ClientRectInWidget().topLeft()));
    else
      QToolTip::hideText();
    // Handled even when no tip is shown, so the base class never sees tool tip events while the
    // tabs are on.
    return true;
  }
  return TKMDIFrameWnd::event(e);
}

bool TKWorkbook::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == TKWM_WORKBOOKACTIVE) {
    TKWorksheet* active = GetActiveSheet();
    // m_nActiveTab still holds the previously raised tab here; it is repainted first, then
    // replaced by the new index. The range check covers a list that has shrunk since.
    if (m_nActiveTab >= 0 && m_nActiveTab < int(m_sheets.size())) InvalidateTab(m_sheets[size_t(m_nActiveTab)], FALSE);
    m_nActiveTab = active ? active->m_nTabIndex : -1;
    if (active) InvalidateTab(active, FALSE);
    // With a maximised sheet the two tab areas suffice; otherwise the whole frame is repainted.
    if (!active || !active->IsMaximized()) update();
    result = 0;
    return true;
  }
  if (message == WM_MDISETMENU && m_pClientSub) {
    result = m_pClientSub->OnMessage(message, wParam, lParam);
    return true;
  }
  return TKMDIFrameWnd::OnMessage(message, wParam, lParam, result);
}

// ---- worksheet ----

TKWorksheet::TKWorksheet() = default;

TKWorksheet::~TKWorksheet() {
  // The index is already -1 if WM_DESTROY or the workbook's destructor came first, so the tab is
  // removed only once.
  if (TKWorkbook* book = GetWorkbook(); book && m_nTabIndex >= 0) book->RemoveTab(this);
}

TKWorkbook* TKWorksheet::GetWorkbook() const { return qobject_cast<TKWorkbook*>(GetMDIFrame()); }

BOOL TKWorksheet::LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style, const QRect& rect) {
  if (!TKMDIChildWnd::LoadFrame(menuId, title, frame, style, rect)) return FALSE;
  if (TKWorkbook* book = GetWorkbook()) {
    // The sheet's icon is the resource of its ID, else its window's.
    m_icon = TKLoadIconResource(menuId);
    if (m_icon.isNull() && m_pSub) m_icon = m_pSub->windowIcon();
    // Comes after the icon is set, so the tab's first painting already has it. A frame that is not
    // a workbook gets a plain child without a tab.
    book->AddTab(this);
  }
  return TRUE;
}

void TKWorksheet::OnMDIActivate(BOOL activate, TKMDIChildWnd* other) {
  TKMDIChildWnd::OnMDIActivate(activate, other);
  TKWorkbook* book = GetWorkbook();
  if (!book) return;
  // Runs for the sheet losing activation as well as the one gaining it, as both tabs change shape;
  // only the gaining one sends the message, so the workbook updates its active index once per
  // switch.
  book->InvalidateTab(this, FALSE);
  if (activate && book->GetWorkbookClient())
    book->GetWorkbookClient()->OnMessage(TKWM_WORKSHEETACTIVE, WPARAM(-1), -1);
}

bool TKWorksheet::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_DESTROY) {
    // Done before the base handles the message, so the list gives up its pointer before the window
    // is torn down.
    if (TKWorkbook* book = GetWorkbook()) book->RemoveTab(this);
  }
  const bool handled = TKMDIChildWnd::OnMessage(message, wParam, lParam, result);
  // After the base call, so that the repaint reads the new title through GetTabText.
  if (message == WM_SETTEXT)
    if (TKWorkbook* book = GetWorkbook()) book->InvalidateTab(this, FALSE);
  return handled;
}

bool TKWorksheet::eventFilter(QObject* obj, QEvent* e) {
  // Up to the right edge, because a sheet that appears or disappears shifts the tabs after it by
  // one slot.
  if (obj == m_pSub && (e->type() == QEvent::Show || e->type() == QEvent::Hide))
    if (TKWorkbook* book = GetWorkbook()) book->InvalidateTab(this, TRUE);
  // The tab shows the child's icon.
  if (obj == m_pSub && e->type() == QEvent::WindowIconChange)
    if (TKWorkbook* book = GetWorkbook()) book->SetTabIcon(this, m_pSub->windowIcon(), TRUE);
  return TKMDIChildWnd::eventFilter(obj, e);
}

// ---- control-bar worksheet ----

TKControlBarWorksheet::TKControlBarWorksheet() : TKBarChildHost(this) {}

TKControlBarWorksheet::~TKControlBarWorksheet() { m_dwFlags |= kDestroying; }

BOOL TKControlBarWorksheet::LoadFrame(UINT menuId, const QString& title, TKMDIFrameWnd* frame, DWORD style,
                                      const QRect& rect) {
  (void)menuId;
  ModifyStyleEx(WS_EX_CLIENTEDGE, 0);
  // The given ID is dropped: the menu and the tab icon are looked up with 0, and an empty result
  // falls back to the sub-window's icon.
  return TKWorksheet::LoadFrame(0, title, frame, style, rect);
}

void TKControlBarWorksheet::RecalcLayout() { FitToBars(); }

bool TKControlBarWorksheet::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Closing may just hide the bar and keep the sheet alive, and the message then stops here. Once
  // destruction has begun the flag turns this off, so a late WM_CLOSE takes the normal path.
  if (message == WM_CLOSE && !(m_dwFlags & kDestroying) && HideBarInsteadOfClose()) {
    result = 0;
    return true;
  }
  if (message == WM_DESTROY) m_dwFlags |= kDestroying;
  return TKWorksheet::OnMessage(message, wParam, lParam, result);
}

// The bar follows the sheet's size here, while RecalcLayout goes the other way round through
// FitToBars.
void TKControlBarWorksheet::ClientRectChanged() { SizeBar(GetClientRect().size()); }

void TKControlBarWorksheet::OnSubWindowMoved(QPoint screen) { RememberPosition(screen); }

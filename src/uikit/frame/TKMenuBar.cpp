/*
 * Turns registered menus into a toolbar of text buttons, one per top-level item, and asks the
 * bar's owner to open their pop-ups. BuildMenuRecords loads each menu, keeps its titles and writes
 * table entries whose four words TKTextButton::Init reads back. The titles of the different menus
 * sit in the bar together, each carrying its menu's bit, and a mask hides those not wanted, so
 * switching menus rebuilds nothing. A mnemonic or a keyboard step ends in the button's Press, and
 * an activation leaves the bar as a WM_NOTIFY request. SelectMenu finds only menus that went
 * through BuildMenuRecords before.
 */
#include "uikit/frame/TKMenuBar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include "uikit/frame/TKFrameWnd.h"
#include "uikit/frame/TKToolBarManager.h"
#include "uikit/menus/TKBmpMenuPlugIn.h"
#include "uikit/wnd/TKDocTemplateFinder.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

TK_IMPLEMENT_DYNCREATE(TKMenuBar, TKCustomToolBar)

namespace {
// The map is made at the first call, so a static initializer in another source file can register a
// menu at any time.
std::map<UINT, std::function<std::unique_ptr<TKMenu>()>>& MenuResources() {
  static std::map<UINT, std::function<std::unique_ptr<TKMenu>()>> resources;
  return resources;
}
}  // namespace

void TKRegisterMenuResource(UINT id, std::function<std::unique_ptr<TKMenu>()> make) {
  MenuResources()[id] = std::move(make);
}

void TKUnregisterMenuResource(UINT id) { MenuResources().erase(id); }

// The maker runs on each load, so the caller owns a menu of its own; an unknown ID or an empty
// maker gives null.
std::unique_ptr<TKMenu> TKLoadMenuResource(UINT id) {
  auto it = MenuResources().find(id);
  return it == MenuResources().end() || !it->second ? nullptr : it->second();
}

// ---- text button ----

const TKButtonClass TKTextButton::classTKTextButton = {&TKTextButton::CreateObject, "TKTextButton"};

TKBarButton* TKTextButton::CreateObject() { return new TKTextButton; }

// "E&xit" gives 'x' and "A && &B" gives 'b', as the doubled ampersand is stepped over. The loop
// ends one short of the last character, so a trailing '&' has no letter and the result is null.
QChar TKTextButton::MnemonicOf(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '&') {
      if (text[i + 1] != '&') return text[i + 1].toLower();
      ++i;  // "&&" is a literal ampersand
    }
  return QChar();
}

// The words are those BuildMenuRecords wrote: menu ID, position in the menu, index into the menu
// bar's texts, mask bit. The text has to be in place before the mnemonic and the size are taken
// from it.
void TKTextButton::Init(TKCustomToolBar* bar, const DWORD* words) {
  m_pBar = bar;
  if (words) {
    m_nMenuID = words[0];
    m_nPos = int(words[1]);
    auto* menuBar = qobject_cast<TKMenuBar*>(bar);
    // A menu's title dragged onto another toolbar keeps its text: the frame's menu bar has it.
    if (!menuBar && bar)
      if (auto* manager = dynamic_cast<TKToolBarManager*>(bar->GetSite()))
        if (auto* frame = dynamic_cast<TKFrameWnd*>(manager->GetFrame())) menuBar = frame->GetMenuBar();
    if (menuBar) m_strText = menuBar->TextAt(int(words[2]));
    m_dwMask = words[3];
  }
  m_chMnemonic = MnemonicOf(m_strText);
  RecalcSize();
}

// Measures the text without its markers: 30 pixels of text at a font height of 15 make a 40 by 21
// button. The bar's widest-button value is only raised here, not lowered.
void TKTextButton::RecalcSize() {
  auto* menuBar = qobject_cast<TKMenuBar*>(m_pBar);
  const QFontMetrics fm(menuBar ? menuBar->GetMenuFont() : QApplication::font("QMenu"));
  QString shown = m_strText;
  shown.remove(QRegularExpression("&(?!&)"));
  m_cx = fm.horizontalAdvance(shown) + 10;
  m_cy = fm.height() + 6;
  if (m_pBar) m_pBar->m_nMaxButtonWidth = std::max(m_pBar->m_nMaxButtonWidth, m_cx);
}

// Only marks the button and hands it to the bar; the request to open the pop-up is sent by
// SendNotification when it gets TKBN_ACTIVATE.
BOOL TKTextButton::Press(int, int) {
  if (m_dwStyle & TKBBS_DISABLED) return FALSE;
  m_dwStyle |= TKBBS_PRESSED;
  Invalidate();
  if (m_pBar) m_pBar->ActivateWndButton(this);
  return FALSE;
}

void TKTextButton::SendNotification(int code, int value1, int value2) {
  if (code != TKBN_ACTIVATE && code != TKBN_DEACTIVATE) {
    TKBarButton::SendNotification(code, value1, value2);
    return;
  }
  TKSendMenuRequest(m_pBar, this, code, m_nID, m_nMenuID, m_nPos);
}

// Any code other than TKBN_ACTIVATE goes out as a cancel, so callers filter the codes first. The
// record lives on this call's stack, so the receiver must not keep its address.
void TKSendMenuRequest(TKCustomToolBar* bar, TKBarButton* button, int code, UINT cmdId, UINT menuId, int pos) {
  if (!bar) return;
  TKNMMENUREQUEST rec;
  rec.hdr.hwndFrom = bar;
  rec.hdr.idFrom = bar->GetDlgCtrlID();
  rec.hdr.code = code == TKBN_ACTIVATE ? TKMBN_OPENMENU : TKMBN_CANCELTRACKING;
  rec.cmdId = cmdId;
  rec.index = bar->IndexOf(button);
  rec.menuId = menuId;
  rec.pos = pos;
  TKWnd::SendMessage(bar->GetOwner(), WM_NOTIFY, bar->GetDlgCtrlID(), reinterpret_cast<LPARAM>(&rec));
}

void TKTextButton::DrawButton(QPainter& p) {
  const QRect r(0, 0, m_cx, m_cy);
  const TKGlobals& g = TKGlobalData();
  TKFillSolidRect(p, r, g.clrBtnFace);
  // While customizing, a button shows neither its pressed nor its hot look, whatever its style
  // bits say.
  const bool customizing = m_pBar && m_pBar->IsCustomizeMode();
  const bool down = (m_dwStyle & (TKBBS_PRESSED | TKBBS_CHECKED)) && !customizing;
  const bool hot = (m_dwStyle & TKBBS_HOT) && !customizing;
  if (down)
    TKDraw3dRect(p, r, g.clrBtnShadow, g.clrBtnHilite);
  else if (hot)
    TKDraw3dRect(p, r, g.clrBtnHilite, g.clrBtnShadow);
  auto* menuBar = qobject_cast<TKMenuBar*>(m_pBar);
  p.setFont(menuBar ? menuBar->GetMenuFont() : QApplication::font("QMenu"));
  p.setPen(QApplication::palette().color(QPalette::ButtonText));
  const int shift = down ? 1 : 0;
  QString shown = m_strText;
  shown.remove(QRegularExpression("&(?!&)"));
  shown.replace("&&", "&");
  const QFontMetrics fm(p.font());
  const QPoint at(4 + shift, 3 + shift + fm.ascent());
  p.drawText(at, shown);
  if (!m_chMnemonic.isNull()) {
    // Underline the mnemonic's letter.
    const int idx = m_strText.indexOf(QRegularExpression("&(?!&)"));
    // The marker's index is also its letter's index once the marker is gone: "E&xit" has it at 1,
    // and position 1 of "Exit" is the 'x'.
    const int x = at.x() + fm.horizontalAdvance(shown.left(idx));
    const int w = fm.horizontalAdvance(shown.mid(idx, 1));
    p.drawLine(x, at.y() + 1, x + w - 1, at.y() + 1);
  }
}

// ---- the bar ----

TKMenuBar::TKMenuBar() : m_menuFont(QApplication::font("QMenu")) {}

TKMenuBar::~TKMenuBar() = default;

BOOL TKMenuBar::Create(QWidget* parent, const QString& title, DWORD style, DWORD exStyle, UINT id) {
  // Stretches along its side; hidden in place rather than undocked.
  return TKCustomToolBar::Create(parent, title, style | 0x8, exStyle | 0x80, id);
}

// Out-of-range indexes, negative ones too, give a shared empty string. A reference to a real title
// goes stale when BuildMenuRecords clears the texts.
const QString& TKMenuBar::TextAt(int index) const {
  static const QString none;
  return index >= 0 && index < int(m_texts.size()) ? m_texts[size_t(index)] : none;
}

// Button IDs run on across the menus. A menu with three titles and then one with two get bits 1
// and 2, five consecutive IDs, and a result of 5. The loaded menus are dropped again; the entries
// refer to them by ID and position only.
int TKMenuBar::BuildMenuRecords(int count, const UINT* menuIds, std::vector<TKButtonTypeEntry>& table) {
  table.clear();
  m_texts.clear();
  m_menuMap.clear();
  DWORD bit = 1;
  UINT id = TKID_FIRST_MENUBUTTON;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<TKMenu> menu = TKLoadMenuResource(menuIds[i]);
    if (!menu) continue;  // a missing menu takes no bit
    for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
      TKButtonTypeEntry e;
      e.cls = &TKTextButton::classTKTextButton;
      e.id = id++;
      e.style = TKBBS_MENUBUTTON;
      e.words[0] = menuIds[i];
      e.words[1] = DWORD(pos);
      e.words[2] = DWORD(m_texts.size());
      e.words[3] = bit;
      m_texts.push_back(menu->GetMenuString(UINT(pos), MF_BYPOSITION));
      table.push_back(e);
    }
    m_menuMap[menuIds[i]] = bit;
    bit <<= 1;
  }
  if (table.empty()) return 0;
  // The default entry closes the table and is left out of the returned count; ResetMenuBar passes
  // over entries without a class.
  table.push_back(TKButtonTypeEntry{});
  return int(table.size()) - 1;
}

// Returns 1 or 0, not the number of titles. The type map goes in before the IDs that it describes,
// and no mask is applied here.
int TKMenuBar::SetMenuBarMenus(int count, const UINT* menuIds) {
  const int made = BuildMenuRecords(count, menuIds, m_ownTable);
  SetButtonTypeMap(m_ownTable.empty() ? nullptr : m_ownTable.data());
  std::vector<UINT> ids;
  for (int i = 0; i < made; ++i) ids.push_back(m_ownTable[size_t(i)].id);
  SetButtons(ids.data(), int(ids.size()));
  return made ? 1 : 0;
}

DWORD TKMenuBar::MaskBitOf(UINT menuId) const {
  auto it = m_menuMap.find(menuId);
  return it == m_menuMap.end() ? 0 : it->second;
}

// A title stays visible when it shares a bit with the mask: mask 2 hides the titles of bit 1, mask
// 3 shows both groups, and 0 hides every title. Buttons of other classes are left alone. Without
// `redraw` the layout is the caller's to do.
void TKMenuBar::SetMenuMask(DWORD mask, BOOL redraw) {
  m_dwMask = mask;
  for (int i = 0; i < GetButtonCount(); ++i)
    if (auto* t = dynamic_cast<TKTextButton*>(GetButton(i))) HideButton(i, (t->m_dwMask & mask) == 0);
  if (redraw) {
    MarkLayoutsDirty();
    if (auto* frame = TKGetParentFrame(this)) frame->RecalcLayout();
    update();
  }
}

UINT TKMenuBar::FallbackMenuID() const {
  TKDocTemplateFinder finder;
  return finder.FrameResourceID(TKGetParentFrame(const_cast<TKMenuBar*>(this)));
}

// Only kWindowMenuID may fall back to the menu of the frame's resource ID, and the current menu is
// then recorded under that other ID. On FALSE the mask and the current menu stay as they were. A
// successful switch does no layout.
BOOL TKMenuBar::SelectMenu(UINT menuId) {
  auto it = m_menuMap.find(menuId);
  if (it == m_menuMap.end() && menuId == kWindowMenuID) {
    const UINT other = FallbackMenuID();
    if (other && other != menuId) {
      it = m_menuMap.find(other);
      if (it != m_menuMap.end()) menuId = other;
    }
  }
  if (it == m_menuMap.end()) return FALSE;
  SetMenuMask(it->second, FALSE);
  m_nCurrentMenu = menuId;
  return TRUE;
}

// The IDs come from the manager when the bar has one, else from its own table. Insertion goes
// through the base class so that the mask is applied once at the end, not after each button.
void TKMenuBar::ResetMenuBar(BOOL noLayout) {
  RemoveAllButtons();
  std::vector<UINT> ids;
  if (auto* manager = dynamic_cast<TKToolBarManager*>(GetSite()))
    ids = manager->GetMenuBarCommandIds();
  else
    for (const TKButtonTypeEntry& e : m_ownTable)
      if (e.cls) ids.push_back(e.id);
  for (UINT id : ids) TKCustomToolBar::InsertButton(GetButtonCount(), id, FALSE, TRUE);
  SetMenuMask(m_dwMask, FALSE);
  if (!noLayout) {
    AfterChange();
  }
}

void TKMenuBar::InsertButton(int index, UINT id, BOOL separator, BOOL noRecalc) {
  // The base is told not to recalculate, because the new button may still be hidden by the mask;
  // AfterChange then runs once for the final state.
  TKCustomToolBar::InsertButton(index, id, separator, TRUE);
  SetMenuMask(m_dwMask, FALSE);
  if (!noRecalc) AfterChange();
}

// Hidden titles are skipped, so a letter used by several menus finds the one now shown. The first
// match from the left wins.
int TKMenuBar::FindMnemonic(QChar key) const {
  key = key.toLower();
  for (int i = 0; i < GetButtonCount(); ++i) {
    auto* t = dynamic_cast<TKTextButton*>(GetButton(i));
    if (t && !(t->m_dwStyle & TKBBS_HIDDEN) && !t->m_chMnemonic.isNull() && t->m_chMnemonic == key) return i;
  }
  return -1;
}

void TKMenuBar::LeavePressedState() { ReleaseWndButton(); }

// Index and position -1 with menu ID 0 stand for the system menu, which has no button in the bar.
void TKMenuBar::OpenSystemMenu() {
  LeavePressedState();
  TKNMMENUREQUEST rec;
  rec.hdr.hwndFrom = this;
  rec.hdr.idFrom = GetDlgCtrlID();
  rec.hdr.code = TKMBN_OPENMENU;
  rec.cmdId = 0;
  rec.index = -1;
  rec.menuId = 0;
  rec.pos = -1;
  TKWnd::SendMessage(GetOwner(), WM_NOTIFY, GetDlgCtrlID(), reinterpret_cast<LPARAM>(&rec));
}

void TKMenuBar::OpenMenuAt(BOOL next) {
  const int active = GetActiveWndButton();
  // An index that did not move on in the asked direction means a wrap: from title 2, a next index
  // of 0 opens the system menu. Equality covers a lone title that follows itself. With no active
  // title the test is skipped.
  int index = NextWndButton(next);
  // Past either end the system menu comes between the last and the first menu.
  if (active >= 0 && ((next && index <= active) || (!next && index >= active))) index = -1;
  if (index < 0) {
    OpenSystemMenu();
    return;
  }
  if (TKBarButton* b = GetButton(index)) b->Press(0, 0);
}

BOOL TKMenuBar::OnSysChar(QChar ch) {
  if (ch == ' ') {
    OpenSystemMenu();
    return TRUE;
  }
  const int index = FindMnemonic(ch);
  if (index >= 0) {
    if (TKBarButton* b = GetButton(index)) b->Press(0, 0);
  }
  // A character without a matching title is taken as well, though nothing opens.
  return TRUE;
}

// The mouse filter gets the point relative to the client area, not to the whole widget.
BOOL TKMenuBar::FilterTrackingMouse(QPoint screen, BOOL press) {
  return WndButtonMouseFilter(mapFromGlobal(screen) - ClientRectInWidget().topLeft(), press);
}

void TKMenuBar::SetBarStyle(DWORD style) {
  // Read before the base call changes the style, so only the step from docked to floating sets the
  // flag.
  const bool wasFloating = (GetBarStyle() & CBRS_FLOATING) != 0;
  TKCustomToolBar::SetBarStyle(style);
  if (!wasFloating && (style & CBRS_FLOATING)) {
    m_bBecameFloating = TRUE;
    update();
  }
}

// The flag is cleared only once the bar sits in a mini frame. Until then each call leaves it set,
// and the next parent change or paint tries again.
void TKMenuBar::DropCloseBox() {
  if (!(GetBarStyle() & CBRS_FLOATING)) return;
  auto* mini = qobject_cast<TKMiniFrameBase*>(window());
  if (!mini) return;  // not in its floating frame yet
  m_bBecameFloating = FALSE;
  if (mini->m_bCloseBox) {
    mini->m_bCloseBox = false;
    mini->update();
  }
}

void TKMenuBar::OnPaint(QPainter& p, const QRect& clip) {
  if (m_bBecameFloating) DropCloseBox();
  TKCustomToolBar::OnPaint(p, clip);
}

bool TKMenuBar::event(QEvent* e) {
  // The floating frame takes the bar as a child: its close box goes at once.
  if (e->type() == QEvent::ParentChange && m_bBecameFloating) DropCloseBox();
  return TKCustomToolBar::event(e);
}

// The font is renewed first, since the button sizes are measured with it and the frame's layout
// depends on those sizes.
void TKMenuBar::OnSettingChange() {
  m_menuFont = QApplication::font("QMenu");
  RecalcButtonSizes();
  if (auto* frame = TKGetParentFrame(this)) frame->RecalcLayout();
  update();
}

bool TKMenuBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_SETTINGCHANGE) {
    OnSettingChange();
    result = 0;
    return true;
  }
  return TKCustomToolBar::OnMessage(message, wParam, lParam, result);
}

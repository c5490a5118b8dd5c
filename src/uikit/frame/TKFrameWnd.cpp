#include "uikit/frame/TKFrameWnd.h"

#include "uikit/frame/TKToolBarManager.h"

TK_IMPLEMENT_DYNAMIC(TKFrameWnd, TKFrameBase)

TKFrameWnd::TKFrameWnd() {
  m_sysMenu = std::make_unique<TKMenu>();
  m_sysMenu->m_bSystemMenu = TRUE;
  m_sysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
}

TKFrameWnd::~TKFrameWnd() {
  // A menu bar whose window was never made is not a child: it goes here, once.
  if (m_menuBarAlive && !m_menuBarAlive->IsWindow()) delete m_menuBarAlive.data();
}

BOOL TKFrameWnd::LoadFrame(UINT menuId, const QString& title, const QRect& rect) {
  m_menu = TKLoadMenuResource(menuId);
  m_nMenuID = m_menu ? menuId : 0;
  if (!CreateEx(0, WS_VISIBLE, rect, nullptr, 0)) return FALSE;
  SetWindowText(title);
  return TRUE;
}

void TKFrameWnd::SetToolBarManager(std::unique_ptr<TKToolBarManager> manager) { m_manager = std::move(manager); }

TKControlBarManager* TKFrameWnd::GetControlBarManager() const { return m_manager.get(); }

void TKFrameWnd::SetMenuBar(TKMenuBar* bar) {
  m_pMenuBar = bar;
  m_menuBarAlive = bar;
}

TKMenu* TKFrameWnd::PopupFor(UINT menuId, int pos) {
  if (menuId == 0 && pos == -1) return m_sysMenu.get();
  TKMenu* menu = nullptr;
  if (m_menu && menuId == m_nMenuID) {
    menu = m_menu.get();
  } else {
    auto it = m_foreign.find(menuId);
    if (it == m_foreign.end()) {
      std::unique_ptr<TKMenu> loaded = TKLoadMenuResource(menuId);
      if (!loaded) return nullptr;
      it = m_foreign.emplace(menuId, std::move(loaded)).first;
    }
    menu = it->second.get();
  }
  return pos >= 0 ? menu->GetSubMenu(pos) : nullptr;
}

bool TKFrameWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == TKMenuBarFeature::GetMenuMessage()) {
    result = reinterpret_cast<LRESULT>(PopupFor(UINT(wParam), int(lParam)));
    return true;
  }
  return TKFrameBase::OnMessage(message, wParam, lParam, result);
}

void TKFrameWnd::closeEvent(QCloseEvent* e) {
  // The customize dialog works on the frame's bars: the frame stays until it is done.
  if (m_manager && m_manager->IsInCustomizeMode()) {
    e->ignore();
    return;
  }
  TKFrameBase::closeEvent(e);
}

/*
 * Puts an object in front of a window's message handling and reports whether it consumed each
 * message. FilterMessage calls OnWndMsg, which runs the virtual OnPlugInMessage; the flags set
 * during that call decide whether the window carries on.
 */
#include "uikit/menus/TKWndPlugIn.h"

TK_IMPLEMENT_DYNAMIC(TKWndPlugIn, TKObject)

TKWndPlugIn::~TKWndPlugIn() {
  // The owner's window stays; it only loses its filter.
  if (m_pWnd && m_pWnd->GetMessageFilter() == this) m_pWnd->SetMessageFilter(nullptr);
  m_pWnd = nullptr;
}

void TKWndPlugIn::SetResult(LRESULT result) {
  m_bResultSet = TRUE;
  m_lResult = result;
}

void TKWndPlugIn::AttachWnd(TKWnd* owner) {
  if (!owner) return;
  m_pWnd = owner;
  m_bAttached = TRUE;
  owner->SetMessageFilter(this);
}

void TKWndPlugIn::DetachWnd() {
  // Another filter may have been installed since AttachWnd, so the window's filter is cleared only
  // while it is still this object.
  if (m_pWnd && m_pWnd->GetMessageFilter() == this) m_pWnd->SetMessageFilter(nullptr);
  m_bAttached = FALSE;
  m_pWnd = nullptr;
}

BOOL TKWndPlugIn::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (!m_bAttached) return FALSE;
  m_bHandled = FALSE;
  m_bCallDefault = FALSE;
  LRESULT r = OnPlugInMessage(message, wParam, lParam);
  // An explicit result replaces the returned one and is used up here, so it does not carry over to
  // the next message.
  if (m_bResultSet) {
    r = m_lResult;
    m_bResultSet = FALSE;
  }
  if (result) *result = r;
  return TRUE;
}

LRESULT TKWndPlugIn::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_bAttached || !m_bCallDefault || !m_pWnd) return 0;
  return m_pWnd->DefWindowProc(message, wParam, lParam);
}

bool TKWndPlugIn::FilterMessage(TKWnd*, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) return false;
  if (m_bHandled) result = r;
  return m_bHandled;
}

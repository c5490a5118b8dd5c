#pragma once
// TKWndPlugIn: an object that sees a window's messages before the window does, without
// replacing the window's procedure. Attached to a toolkit window it becomes that window's message
// filter: each message goes through the plug-in's own handling first (OnPlugInMessage), and the
// window goes on with it only when no handler consumed it. A handler consumes a message by
// setting the handled flag (SetHandled) and may give an explicit result (SetResult).
#include "uikit/wnd/TKWnd.h"

class TKWndPlugIn : public TKObject, public TKMessageFilter {
  TK_DECLARE_DYNAMIC(TKWndPlugIn)

 public:
  TKWndPlugIn() = default;
  ~TKWndPlugIn() override;
  TKWndPlugIn(const TKWndPlugIn&) = delete;
  TKWndPlugIn& operator=(const TKWndPlugIn&) = delete;

  virtual void SetResult(LRESULT result);
  // Takes the owner's window (and becomes its message filter); nothing for a null owner.
  virtual void AttachWnd(TKWnd* owner);
  virtual void DetachWnd();
  BOOL IsHandled() const { return m_bHandled; }
  BOOL IsAttached() const { return m_bAttached; }
  TKWnd* GetWnd() const { return m_pWnd; }

  // FALSE when not attached. Clears the handled and call-default flags, runs the plug-in's
  // handling and answers its result (the explicit one when a handler set it).
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // The window's own default handling, only when attached and a handler asked for it.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  bool FilterMessage(TKWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 protected:
  // The plug-in's message map: answers the result; a handler that consumes sets the flag.
  virtual LRESULT OnPlugInMessage(UINT message, WPARAM wParam, LPARAM lParam) { return 0; }
  void SetHandled(BOOL handled = TRUE) { m_bHandled = handled; }
  void SetCallDefault(BOOL on = TRUE) { m_bCallDefault = on; }

  BOOL m_bHandled = FALSE;
  BOOL m_bCallDefault = FALSE;
  BOOL m_bResultSet = FALSE;
  LRESULT m_lResult = 0;
  BOOL m_bAttached = FALSE;
  QPointer<TKWnd> m_pWnd;
};

#pragma once
// TKCmdUI: one command's update step. A bar asks the frame that owns it to set the state of a
// command's user-interface item (enabled, checked) by sending it the registered message
// "WM_TKUPDATECMDUI" with the record; a frame that has a handler for the command sets the state
// and answers TRUE. Without a handler the item is disabled when the frame says so.
#include "uikit/wnd/TKTypes.h"

class QWidget;

class TKCmdUI {
 public:
  virtual ~TKCmdUI() = default;
  UINT m_nID = 0;
  BOOL m_bEnableChanged = FALSE;
  virtual void Enable(BOOL on = TRUE) = 0;
  virtual void SetCheck(int check = 1) = 0;  // 0 unchecked, 1 checked, 2 indeterminate
  virtual void SetText(const char*) {}
  // Asks `target`; TRUE when it handled the command. `disableIfNoHandler`: an unhandled command
  // is disabled.
  BOOL DoUpdate(QWidget* target, BOOL disableIfNoHandler);
  static UINT Message();  // the number of "WM_TKUPDATECMDUI"
};

// Whether `target` lets command `id` run now, as its update step says; `disableIfNoHandler`: a
// command nobody answers for is disabled, else enabled.
BOOL TKIsCommandEnabled(QWidget* target, UINT id, BOOL disableIfNoHandler);

/*
 * Asks a window for a command's state by sending it a registered message that carries a pointer to
 * the record, which the receiver changes in place.
 */
#include "uikit/toolbars/TKCmdUI.h"

#include "uikit/wnd/TKWnd.h"

UINT TKCmdUI::Message() {
  static const UINT msg = TKRegisterWindowMessage("WM_TKUPDATECMDUI");
  return msg;
}

BOOL TKCmdUI::DoUpdate(QWidget* target, BOOL disableIfNoHandler) {
  m_bEnableChanged = FALSE;
  const BOOL handled =
      target ? BOOL(TKWnd::SendMessage(target, Message(), 0, reinterpret_cast<LPARAM>(this))) : FALSE;
  // A target that called Enable but answered FALSE keeps its choice, provided its Enable override
  // sets m_bEnableChanged.
  if (!handled && disableIfNoHandler && !m_bEnableChanged) Enable(FALSE);
  return handled;
}

namespace {
class EnabledCmdUI : public TKCmdUI {
 public:
  BOOL m_bEnabled = TRUE;
  void Enable(BOOL on) override {
    m_bEnabled = on;
    m_bEnableChanged = TRUE;
  }
  void SetCheck(int) override {}
};
}  // namespace

BOOL TKIsCommandEnabled(QWidget* target, UINT id, BOOL disableIfNoHandler) {
  EnabledCmdUI state;
  state.m_nID = id;
  state.DoUpdate(target, disableIfNoHandler);
  return state.m_bEnabled;
}

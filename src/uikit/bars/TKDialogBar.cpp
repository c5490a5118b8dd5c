/*
 * Fills a bar with the controls of a registered template and keeps them in step with the command
 * state that the bar's owner reports. Create looks the template up, makes the bar hidden, runs the
 * builder and hands the new controls to the bar's layout before anything shows. At idle OnMessage
 * passes the owner to UpdateDialogControls, which sends it one query for each direct child with a
 * non-zero id and applies the answer.
 */
#include "uikit/bars/TKDialogBar.h"

#include <QAbstractButton>
#include <map>

#include "uikit/bars/TKDockState.h"

TK_IMPLEMENT_DYNCREATE(TKDialogBar, TKControlBar)

namespace {
// A function-local static is built on first use, so a registration made by another file's static
// initializer already finds the map.
std::map<UINT, TKDialogTemplate>& Templates() {
  static std::map<UINT, TKDialogTemplate> templates;
  return templates;
}
}  // namespace

void TKRegisterDialogTemplate(UINT id, TKDialogTemplate dialogTemplate) {
  Templates()[id] = std::move(dialogTemplate);
}

// Map nodes do not move, so the pointer stays good while other ids are registered; registering the
// same id again overwrites the template it points to.
const TKDialogTemplate* TKFindDialogTemplate(UINT id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

UINT TKQueryCommandStateMessage() {
  static const UINT message = TKRegisterWindowMessage("TKQueryCommandState");
  return message;
}

TKDialogBar::TKDialogBar() = default;

TKDialogBar::~TKDialogBar() = default;

BOOL TKDialogBar::Create(QWidget* parent, UINT templateId, DWORD style, DWORD exStyle, UINT id) {
  const TKDialogTemplate* dialogTemplate = TKFindDialogTemplate(templateId);
  if (!dialogTemplate || !dialogTemplate->build) return FALSE;
  m_dwExStyle = exStyle;
  // Created hidden: the controls go in first, then the bar shows as the style says.
  if (!CreateBar(parent, (style & ~WS_VISIBLE) | WS_CLIPSIBLINGS, id)) return FALSE;
  m_nTemplateID = templateId;
  m_sizeDefault = dialogTemplate->size;
  resize(m_sizeDefault);
  // A hidden window hears of its new size only when it shows: the client area is needed now,
  // for the controls' proportional layout.
  RecalcFrame();
  if (!dialogTemplate->build(this)) {
    DestroyWindow();
    return FALSE;
  }
  TakeChildLayout();
  move(0, 0);
  setVisible(style & WS_VISIBLE);
  m_szHorz = m_szVert = m_szFloat = m_sizeDefault;
  return TRUE;
}

void TKDialogBar::SaveBarInfo(TKBarSavedInfo* info) {
  info->m_nResourceID = m_nTemplateID;
  TKControlBar::SaveBarInfo(info);
}

UINT TKDialogBar::DialogItemId(const QWidget* control) {
  if (auto* wnd = dynamic_cast<const TKWnd*>(control)) return wnd->GetDlgCtrlID();
  const QVariant v = control->property("dlgCtrlId");
  return v.isValid() ? v.toUInt() : 0;
}

QWidget* TKDialogBar::GetDialogItem(UINT id) const {
  if (!id) return nullptr;
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (DialogItemId(w) == id) return w;
  return nullptr;
}

void TKDialogBar::UpdateDialogControls(QWidget* target, BOOL disableIfNoHandler) {
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const UINT id = DialogItemId(control);
    if (!id) continue;
    // A fresh state for each control: an owner that sets only handled leaves the control enabled
    // and its check as it is.
    TKCommandState state;
    if (target)
      TKWnd::SendMessage(target, TKQueryCommandStateMessage(), id, reinterpret_cast<LPARAM>(&state));
    if (!state.handled) {
      if (disableIfNoHandler) control->setEnabled(false);
      continue;
    }
    control->setEnabled(state.enabled);
    if (auto* button = qobject_cast<QAbstractButton*>(control); button && state.checked >= 0 && button->isCheckable())
      button->setChecked(state.checked != 0);
  }
}

void TKDialogBar::OnUpdateCmdUI(QWidget* target, BOOL disableIfNoHandler) {
  UpdateDialogControls(target, disableIfNoHandler);
}

bool TKDialogBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_IDLEUPDATECMDUI) {
    OnUpdateCmdUI(GetOwner(), BOOL(wParam));
    result = 0;
    return true;
  }
  return TKControlBar::OnMessage(message, wParam, lParam, result);
}

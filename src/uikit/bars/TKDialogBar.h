#pragma once
// TKDialogBar: a dockable bar whose window is a dialog: the controls of a dialog template laid
// out inside a TKControlBar, so that they dock, float, size and keep their layout like every
// toolkit bar. The template's id is saved with the layout so that a saved layout can make the
// bar again.
//
// Dialog templates are data of the program (in place of dialog resources): a size and a builder
// that makes the controls in the dialog window, registered under a resource id.
//
// Command state: at idle the bar asks its owner about each control that has an id, with the
// registered message "TKQueryCommandState" (wParam: the id, lParam: TKCommandState*). A control
// nobody answers for is disabled when the idle pass asks for that.
#include <QSize>
#include <functional>

#include "uikit/bars/TKControlBar.h"

struct TKDialogTemplate {
  QSize size;                              // the dialog's own size
  std::function<bool(TKWnd* dialog)> build;  // makes the controls; false when that fails
};
void TKRegisterDialogTemplate(UINT id, TKDialogTemplate dialogTemplate);
const TKDialogTemplate* TKFindDialogTemplate(UINT id);

struct TKCommandState {
  bool handled = false;
  bool enabled = true;
  int checked = -1;  // -1 leaves the check as it is; 0, 1 or 2 (indeterminate)
};
UINT TKQueryCommandStateMessage();

class TKDialogBar : public TKControlBar {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKDialogBar)

 public:
  TKDialogBar();
  ~TKDialogBar() override;

  using TKControlBar::Create;
  // Creates the bar from the template `templateId`: bar style style & CBRS_ALL, shown only with
  // WS_VISIBLE, all three sizes the dialog's own size.
  virtual BOOL Create(QWidget* parent, UINT templateId, DWORD style, DWORD exStyle, UINT id);
  void SaveBarInfo(TKBarSavedInfo* info) override;
  // Enables and checks the controls by their command state (see above).
  virtual void OnUpdateCmdUI(QWidget* target, BOOL disableIfNoHandler);
  void UpdateDialogControls(QWidget* target, BOOL disableIfNoHandler);
  // The control with a dialog id: a toolkit window's id, or the "dlgCtrlId" property of a widget.
  QWidget* GetDialogItem(UINT id) const;
  static UINT DialogItemId(const QWidget* control);

  QSize m_sizeDefault;
  UINT m_nTemplateID = 0;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

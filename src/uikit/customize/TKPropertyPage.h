#pragma once
// TKPropertyPage: one tab of a property sheet. A page lays out its controls from a template in
// dialog units (converted with the page's font), keeps them by control ID, and is told by its
// sheet when it is set up (OnInitDialog), shown (OnSetActive), left (OnKillActive) and when the
// sheet ends with OK (OnOK) or Cancel (OnReset, which runs OnCancel).
#include <QFont>
#include <QRect>
#include <QString>
#include <map>

#include "uikit/wnd/TKWnd.h"

class CCustomizeSheet;

// Dialog units of a font: horizontal unit = (width of "A".."Z" "a".."z" + 26) / 52, vertical
// unit = character height + external leading; 4 horizontal and 8 vertical dialog units make one.
struct TKDialogUnits {
  explicit TKDialogUnits(const QFont& font);
  int X(int dlu) const { return dlu * cx / 4; }
  int Y(int dlu) const { return dlu * cy / 8; }
  QRect Map(const QRect& dlu) const;
  int cx = 6, cy = 13;
};

class TKPropertyPage : public TKWnd {
  Q_OBJECT
  TK_DECLARE_DYNAMIC(TKPropertyPage)

 public:
  // `caption`: the tab's text (the template's caption when the caption string ID is 0).
  TKPropertyPage(UINT templateId, const QString& caption, QSize sizeDlu);

  UINT GetTemplateID() const { return m_nTemplateID; }
  QString GetCaption() const { return m_strCaption; }
  CCustomizeSheet* GetSheet() const { return m_pSheet; }
  void SetSheet(CCustomizeSheet* sheet) { m_pSheet = sheet; }
  // The page's size in pixels for its font.
  QSize PageSize() const;
  // The control with the ID; null when the page has none.
  QWidget* GetControl(UINT id) const;
  BOOL IsInitialized() const { return m_bInit; }

  virtual BOOL OnInitDialog();
  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnKillActive() { return TRUE; }
  virtual void OnOK() {}
  virtual void OnCancel() {}
  virtual void OnReset() { OnCancel(); }

 protected:
  // Places `control` on the page at the dialog-unit rectangle; `id` 0 for a control no one asks for.
  QWidget* AddControl(UINT id, QWidget* control, const QRect& dlu);
  QRect MapDialogRect(const QRect& dlu) const { return TKDialogUnits(font()).Map(dlu); }
  void OnPaint(QPainter& p, const QRect& clip) override;

  UINT m_nTemplateID;
  QString m_strCaption;
  QSize m_sizeDlu;
  CCustomizeSheet* m_pSheet = nullptr;
  std::map<UINT, QWidget*> m_controls;
  BOOL m_bInit = FALSE;
};

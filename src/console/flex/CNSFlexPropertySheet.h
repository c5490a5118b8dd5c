#pragma once
// A property sheet that can be resized: a tab control with the pages and, for a modal sheet, the
// OK, Cancel and Apply Now buttons (and Help when asked for). The tab control stretches with the
// sheet and the buttons keep to its lower right corner; the sheet never gets smaller than it
// first showed. A modeless sheet, as a view embeds it, has no buttons.
#include <QDialog>
#include <vector>

#include "console/flex/CNSFlexLayout.h"

class CNSFlexPropertyPage;
class QPushButton;
class QTabWidget;

class CNSFlexPropertySheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int IDOK = 1;
  static constexpr int IDCANCEL = 2;
  static constexpr int IDHELP = 9;
  static constexpr int AFX_IDC_TAB_CONTROL = 12320;
  static constexpr int ID_APPLY_NOW = 12321;
  enum Flags { kNoApply = 1, kHasHelp = 2, kModeless = 4 };

  CNSFlexPropertySheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0, int applyContext = 0,
                       int flags = 0);
  ~CNSFlexPropertySheet() override;

  void AddPage(CNSFlexPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CNSFlexPropertyPage* GetPage(int index) const;
  CNSFlexPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  bool SetActivePage(int index);
  QTabWidget* GetTabControl() const { return m_tabs; }
  QPushButton* Button(int id) const;

  // Places the tab control and buttons for the pages (the template's size) and takes the
  // minimum size; done when first shown. Pages are added before.
  void OnInitDialog();
  bool IsInitialised() const { return m_minSize.width() > 0; }
  QSize MinimumSheetSize() const { return m_minSize; }
  // Fits the current page into the tab control's display area; false before initialisation.
  bool ResizePage();

  // Checks the sheet as a whole before OK or Apply Now writes the pages.
  virtual bool ValidateSheet(int applyContext);
  virtual void SetApplyContext(int context) { m_applyContext = context; }
  int ApplyContext() const { return m_applyContext; }

  // The buttons' work: OK and Apply Now check the active page and the sheet, then write every
  // page that was shown; OK then ends the sheet. False when a check failed.
  bool OnOK();
  bool OnApplyNow();
  void OnCancel();
  // A sheet inside a view never ends: it is part of the window, not a dialog of its own.
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void reject() override;
  void accept() override;

 private:
  bool WritePages();
  void UpdateApplyButton();

  std::vector<CNSFlexPropertyPage*> m_pages;
  CNSFlexLayout m_layout;
  QTabWidget* m_tabs;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_apply = nullptr;
  QPushButton* m_help = nullptr;
  QSize m_minSize{0, 0};
  int m_selectPage;
  int m_applyContext;
  int m_flags;
};

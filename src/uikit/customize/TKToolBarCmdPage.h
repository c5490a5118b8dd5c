#pragma once
// TKToolBarCmdPage: the customize dialog's buttons tab. It offers categories of commands (button
// groups): a palette of command buttons or a list of the menu bar's commands, from which the user
// drags commands onto any toolbar of the frame; a click shows the command's description.
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

#include "uikit/customize/TKPropertyPage.h"

class QLabel;
class QListWidget;
class TKCustomizeToolBar;
class TKMenuListBox;
class TKToolBarCmdPage;
class TKToolBarManager;

// The IDs of the groups' windows count down from here.
constexpr UINT TKID_FIRST_BUTTONGROUP = 59567;

// A category of commands: its window, its name and its commands (the caller's IDs, not copied).
class TKButtonGroup {
 public:
  TKButtonGroup(const QString& name, int count, const UINT* ids) : m_strName(name), m_nCount(count), m_pIds(ids) {}
  virtual ~TKButtonGroup();
  virtual BOOL CreateWnd(TKToolBarCmdPage* page, TKToolBarManager* manager, UINT id) = 0;
  virtual void LayoutIn(const QRect& rect) = 0;
  virtual void Activate(BOOL on) = 0;
  QWidget* GetWnd() const { return m_pWnd; }

  QString m_strName;
  int m_nCount;
  const UINT* m_pIds;

 protected:
  QWidget* m_pWnd = nullptr;  // owned, destroyed with the group
};

// A palette of command buttons (0 in the IDs is a separator).
class TKPaletteButtonGroup : public TKButtonGroup {
 public:
  using TKButtonGroup::TKButtonGroup;
  BOOL CreateWnd(TKToolBarCmdPage* page, TKToolBarManager* manager, UINT id) override;
  void LayoutIn(const QRect& rect) override;
  void Activate(BOOL on) override;
  TKCustomizeToolBar* Palette() const;
};

// A list of menu commands: the items are the texts of those commands that are menu-bar buttons.
class TKMenuButtonGroup : public TKButtonGroup {
 public:
  using TKButtonGroup::TKButtonGroup;
  // A group that keeps its own copy of the IDs.
  TKMenuButtonGroup(const QString& name, std::vector<UINT> ids);
  BOOL CreateWnd(TKToolBarCmdPage* page, TKToolBarManager* manager, UINT id) override;
  void LayoutIn(const QRect&) override {}
  void Activate(BOOL) override {}
  TKMenuListBox* ListBox() const;

 private:
  std::vector<UINT> m_ownIds;
};

class TKToolBarCmdPage : public TKPropertyPage {
  Q_OBJECT
  TK_DECLARE_DYNCREATE(TKToolBarCmdPage)

 public:
  // `caption` empty: "Commands" (the template's "Toolbars" is the other tab's title too).
  explicit TKToolBarCmdPage(UINT templateId = 20509, const QString& caption = QString());
  ~TKToolBarCmdPage() override;

  // Binds the manager and listens to its bars.
  void SetManager(TKToolBarManager* manager);
  TKToolBarManager* GetManager() const { return m_pManager; }
  // Appends a palette of the commands.
  void AddButtonGroup(const QString& name, int count, const UINT* ids);
  // Appends a list of the current menu's commands on the frame's menu bar; nothing without a
  // manager or when the menu has none.
  void AddMenuButtonGroup(const QString& name);
  // Appends a list of the commands among `ids` that are menu-bar buttons.
  void AddListButtonGroup(const QString& name, int count, const UINT* ids);

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  void OnReset() override;

  int GetGroupCount() const { return int(m_groups.size()); }
  TKButtonGroup* GetGroup(int index) const;
  int GetShownGroup() const { return m_nShown; }
  QListWidget* Categories() const { return m_categories; }
  QString Description() const;
  // The command's description (its string up to the first newline) into the description control;
  // -1 or a command without a string empties it.
  void DescribeCommand(UINT id);
  // The rectangle the groups' windows fill.
  QRect GroupRect() const { return m_groupRect; }

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnCategoryChange();
  void OnStyleChanging(WPARAM code);
  void OnSelectionNotify(UINT barId);
  void LeaveCustomize(BOOL clearExclusion);

  std::vector<std::unique_ptr<TKButtonGroup>> m_groups;
  TKToolBarManager* m_pManager = nullptr;
  int m_nShown = -1;
  QListWidget* m_categories = nullptr;
  QLabel* m_description = nullptr;
  QWidget* m_buttonsBox = nullptr;
  QRect m_groupRect;
};

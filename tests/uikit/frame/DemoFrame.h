#pragma once
// A small program's main frame on the toolkit, built the way a real one is: toolbar manager, menu
// bar and bitmap menus, button images, the menu bar's menus, docking on every side, three default
// toolbars, the saved layout and the manager's settings from the profile; closing saves both.
// Commands reach it as WM_COMMAND; handlers can be added for any of them. View > Toolbars...
// opens the stand-alone toolbars dialog, View > Customize... (and every bar's context menu) the
// customize sheet.
#include <functional>
#include <map>
#include <string>

#include "uikit/frame/TKFrameWnd.h"
#include "uikit/frame/TKToolBarManager.h"

class CCustomizeSheet;

class DemoFrame : public TKFrameWnd {
  Q_OBJECT

 public:
  static constexpr UINT kResource = 128;
  static constexpr UINT kImages = 139;
  static constexpr UINT ID_APP_EXIT = 0xE141;
  static constexpr UINT ID_DEMO_TOOLBARS = 32900;
  static constexpr UINT ID_DEMO_CUSTOMIZE = 32901;
  static constexpr UINT kStandardBar = 0xE800, kEditBar = 0xE801, kReportsBar = 0xE802;

  // Registers the menu, string, accelerator, icon and image resources the frame loads.
  static void RegisterResources();

  explicit DemoFrame(std::string profileName);
  const std::string& ProfileName() const { return m_profile; }
  void SetCommandHandler(UINT id, std::function<void()> handler) { m_handlers[id] = std::move(handler); }
  // One line per customisable toolbar, by ID: where it sits and its screen rectangle (a floating
  // bar's floating frame too).
  QString LayoutReport() const;
  // Runs after the layout was saved, when the frame closes.
  std::function<void()> onClosed;
  // View > Customize...: the customize sheet over the frame's toolbars, run until it ends; told
  // when the sheet is up and when it ended (with its result).
  int Customize();
  std::function<void(CCustomizeSheet&)> onCustomizeShown;
  std::function<void(int)> onCustomizeEnded;

 protected:
  int OnCreate() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  std::string m_profile;
  std::map<UINT, std::function<void()>> m_handlers;
};

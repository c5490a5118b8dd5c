#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QTabBar>
#include <QStandardPaths>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include "uikit/UikitTestSupport.h"
#include "uikit/dockstate/MemoryProfile.h"
#include "uikit/customize/CustomizeTestFrame.h"
#include "uikit/customize/TKCustomizeToolBar.h"
#include "uikit/customize/TKMenuListBox.h"
#include "uikit/customize/TKToolBarNameDialog.h"
#include "uikit/customize/TKToolBarsDialog.h"
#include "uikit/edits/TKCalculator.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

struct Line {
  QString text;
  UINT id;
  bool checked;
  bool operator==(const Line& o) const { return text == o.text && id == o.id && checked == o.checked; }
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << l.text.toStdString() << "/" << std::hex << l.id << "/" << l.checked;
}

std::vector<Line> Lines(TKToolBarListPage* page) {
  std::vector<Line> lines;
  for (int i = 0; i < page->List()->count(); ++i)
    lines.push_back({page->List()->item(i)->text(), page->BarIdAt(i), page->List()->item(i)->checkState() == Qt::Checked});
  return lines;
}

void Uncheck(TKToolBarListPage* page, UINT id, bool checked = false) {
  page->List()->item(page->RowOf(id))->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  CustomizeFixture::Idle();
}

TEST(CCustomizeSheet, ListsTheBarsWithTheirChecksAndKeepsTheMenuBarShown) {
  CustomizeFixture f;
  ASSERT_TRUE(f.exposed);
  TKCustomToolBar* user = f.manager->NewUserToolBar("Mine");
  ASSERT_NE(user, nullptr);
  f.frame->DockControlBar(user, AFX_IDW_DOCKBAR_LEFT);
  f.frame->ShowControlBar(user, false, false);
  f.frame->RecalcLayout();
  ASSERT_TRUE(f.Open());
  TKToolBarListPage* page = f.listPage;
  EXPECT_EQ(Lines(page), (std::vector<Line>{{"Menu bar", TKID_MENUBAR, true},
                                            {"DefaultToolbar", 0xE800, true},
                                            {"Mine", 0xE820, false}}));
  // The menu bar's line cannot be unchecked.
  Uncheck(page, TKID_MENUBAR);
  EXPECT_TRUE(Lines(page)[0].checked);
  EXPECT_TRUE(f.Bar(TKID_MENUBAR)->isVisible());
  // Other lines show and hide their bars, and follow bars shown or hidden elsewhere.
  Uncheck(page, 0xE800);
  EXPECT_FALSE(f.Bar(0xE800)->isVisible());
  Uncheck(page, 0xE820, true);
  EXPECT_TRUE(user->isVisible());
  f.frame->ShowControlBar(f.Bar(0xE800), true, false);
  f.Idle();
  EXPECT_TRUE(Lines(page)[1].checked);
  f.frame->ShowControlBar(user, false, false);
  f.Idle();
  EXPECT_FALSE(Lines(page)[2].checked);

  // A default toolbar offers Reset and no renaming; a user toolbar Delete and its name.
  auto* reset = static_cast<QPushButton*>(page->GetControl(TKIDC_RESET));
  auto* title = static_cast<QLineEdit*>(page->GetControl(TKIDC_TITLE));
  struct Case {
    UINT id;
    QString button;
    bool editable;
  };
  for (const Case& c : {Case{0xE800, "&Reset", false}, Case{0xE820, "&Delete", true}, Case{TKID_MENUBAR, "&Reset", false}}) {
    page->List()->setCurrentRow(page->RowOf(c.id));
    EXPECT_EQ(reset->text(), c.button) << std::hex << c.id;
    EXPECT_EQ(title->isEnabled(), c.editable) << std::hex << c.id;
    EXPECT_EQ(page->GetControl(TKIDC_NAME_LABEL)->isEnabled(), c.editable) << std::hex << c.id;
    EXPECT_EQ(title->text(), f.Bar(c.id)->GetWindowText());
  }

  // Renaming: a 200-character name is cut to 128, the bar and the line take it.
  page->List()->setCurrentRow(page->RowOf(0xE820));
  title->setText(QString(200, 'n'));
  title->setModified(true);
  page->OnRename();
  EXPECT_EQ(title->text(), QString(128, 'n'));
  EXPECT_EQ(user->GetWindowText(), QString(128, 'n'));
  EXPECT_EQ(Lines(page)[2], (Line{QString(128, 'n'), 0xE820, false}));
  EXPECT_EQ(page->List()->currentRow(), 2);
  f.sheet->reject();
}

TEST(CCustomizeSheet, ResetPutsBackTheDefaultButtonsAndDeleteRemovesAUserToolbar) {
  CustomizeFixture f;
  TKCustomToolBar* user = f.manager->NewUserToolBar("Mine");
  const UINT ids[] = {32771, 32796};
  user->SetButtons(ids, 2);
  f.frame->DockControlBar(user, AFX_IDW_DOCKBAR_LEFT);
  f.frame->RecalcLayout();
  ASSERT_TRUE(f.Open());
  TKToolBarListPage* page = f.listPage;
  auto* reset = static_cast<QPushButton*>(page->GetControl(TKIDC_RESET));

  TKCustomToolBar* def = f.Bar(0xE800);
  def->RemoveButton(0);
  def->RemoveButton(0);
  ASSERT_EQ(def->GetButtonCount(), 6);
  page->List()->setCurrentRow(page->RowOf(0xE800));
  reset->click();
  EXPECT_EQ(f.Ids(def), std::vector<UINT>(ConsoleDefaultButtons(), ConsoleDefaultButtons() + 9));

  auto* menuBar = static_cast<TKMenuBar*>(f.Bar(TKID_MENUBAR));
  menuBar->RemoveButton(1);
  ASSERT_EQ(menuBar->GetButtonCount(), 4);
  page->List()->setCurrentRow(page->RowOf(TKID_MENUBAR));
  reset->click();
  EXPECT_EQ(menuBar->GetButtonCount(), 5);

  // A floating user toolbar goes with its floating frame.
  TKCustomToolBar* floating = f.manager->NewUserToolBar("Floating");
  floating->SetButtons(ids, 1);
  f.frame->FloatControlBar(floating, f.frame->mapToGlobal(QPoint(200, 150)));
  f.Idle();
  QPointer<QWidget> mini = floating->window();
  ASSERT_TRUE(mini && mini->isVisible());
  page->List()->setCurrentRow(page->RowOf(0xE821));
  reset->click();
  f.Idle();
  EXPECT_EQ(f.Bar(0xE821), nullptr);
  EXPECT_TRUE(!mini || !mini->isVisible());

  page->List()->setCurrentRow(page->RowOf(0xE820));
  reset->click();
  f.Idle();
  EXPECT_EQ(f.Bar(0xE820), nullptr);
  EXPECT_EQ(page->RowOf(0xE820), -1);
  // The selection moves to the line before, which is a default bar's.
  EXPECT_EQ(page->List()->currentRow(), page->List()->count() - 1);
  EXPECT_EQ(reset->text(), "&Reset");
  f.sheet->accept();
}

// Every title dragged off the menu bar: the bar stays, empty, through a restart; Reset fills it
// again. A profile that an earlier version left with the menu bar hidden and empty is mended by
// ticking its line and by Reset.
TEST(CCustomizeSheet, TheMenuBarEmptiedOfItsTitlesStaysAndResetFillsIt) {
  MemoryProfile profile;
  {
    CustomizeFixture f(true, "Console");
    ASSERT_TRUE(f.Open());
    QPointer<TKCustomToolBar> menuBar = f.Bar(TKID_MENUBAR);
    ASSERT_TRUE(menuBar);
    while (menuBar && menuBar->GetButtonCount())
      f.Drag(menuBar, ButtonWidgetPoint(menuBar, 0), f.view->mapToGlobal(f.view->rect().center()));
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(menuBar->GetButtonCount(), 0);
    EXPECT_TRUE(menuBar->IsWindow());
    EXPECT_TRUE(menuBar->isVisible());
    EXPECT_EQ(f.frame->GetControlBar(TKID_MENUBAR), menuBar);
    EXPECT_EQ(Lines(f.listPage)[0], (Line{"Menu bar", TKID_MENUBAR, true}));
    UikitShot(f.frame, "menubar-emptied");
    f.sheet->accept();
    f.SaveLayout();
  }
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    if (damaged) {
      // As the bar's section was saved after its window had gone.
      for (auto& [name, section] : profile.sections)
        if (TKGetProfileInt(name, "BarID", 0) == int(TKID_MENUBAR)) TKWriteProfileInt(name, "Visible", 0);
    }
    CustomizeFixture g(true, "Console");
    TKCustomToolBar* menuBar = g.Bar(TKID_MENUBAR);
    ASSERT_NE(menuBar, nullptr);
    EXPECT_EQ(menuBar->GetButtonCount(), 0);
    ASSERT_TRUE(g.Open());
    TKToolBarListPage* page = g.listPage;
    Uncheck(page, TKID_MENUBAR, true);
    EXPECT_TRUE(menuBar->isVisible());
    EXPECT_TRUE(Lines(page)[0].checked);
    page->List()->setCurrentRow(page->RowOf(TKID_MENUBAR));
    static_cast<QPushButton*>(page->GetControl(TKIDC_RESET))->click();
    g.Idle();
    EXPECT_EQ(menuBar->GetButtonCount(), 5);
    EXPECT_TRUE(menuBar->isVisible());
    EXPECT_GT(menuBar->height(), 10);
    g.sheet->accept();
  }
}

// A floating toolbar told to hide later while the sheet is up hides once the events in hand are
// done: no layout of the frame comes while the sheet runs to hide it.
TEST(CCustomizeSheet, AFloatingBarToldToHideLaterHidesWhileTheSheetIsUp) {
  CustomizeFixture f;
  TKCustomToolBar* bar = f.Bar(0xE800);
  f.frame->FloatControlBar(bar, f.frame->mapToGlobal(QPoint(120, 160)));
  f.Idle();
  QWidget* floating = bar->window();
  ASSERT_NE(floating, f.frame);
  ASSERT_TRUE(floating->isVisible());
  ASSERT_TRUE(f.Open());
  bar->DelayShow(false);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(floating->isVisible());
  // Its line in the list follows.
  EXPECT_FALSE(Lines(f.listPage)[1].checked);
  f.sheet->reject();
}

// The stand-alone toolbars dialog: the sheet's toolbar list over the frame's bars, which are
// customized while it is up; Close and Escape end it, Customize... and a new toolbar end it so
// that the program opens the customize sheet.
TEST(TKToolBarsDialog, ListsTheBarsWhileTheyAreCustomizedAndEndsAsAsked) {
  CustomizeFixture f;
  ASSERT_TRUE(f.exposed);
  struct Case {
    const char* how;
    int result;
  } const cases[] = {{"close", TKID_OK}, {"escape", TKID_CANCEL}, {"customize", int(TKIDC_CUSTOMIZE)},
                     {"new", int(TKIDC_CUSTOMIZE)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TKToolBarsDialog dialog(f.manager, f.frame);
    ASSERT_TRUE(dialog.Create());
    f.Idle();
    EXPECT_EQ(dialog.windowTitle(), "Toolbars");
    EXPECT_TRUE(f.manager->IsInCustomizeMode());
    EXPECT_TRUE(f.Bar(0xE800)->IsCustomizeMode());
    EXPECT_TRUE(f.frame->isEnabled());
    EXPECT_FALSE(f.view->isEnabled());
    EXPECT_EQ(Lines(dialog.Page()).size(), f.manager->ToolBars().size());
    EXPECT_EQ(Lines(dialog.Page())[0], (Line{"Menu bar", TKID_MENUBAR, true}));
    // Its lines show and hide the bars at once.
    Uncheck(dialog.Page(), 0xE800);
    EXPECT_FALSE(f.Bar(0xE800)->isVisible());
    Uncheck(dialog.Page(), 0xE800, true);
    EXPECT_TRUE(f.Bar(0xE800)->isVisible());
    const QString how = c.how;
    if (how == "close") {
      UikitShot(&dialog, "toolbars-dialog");
      QTest::mouseClick(dialog.GetButton(TKID_OK), Qt::LeftButton);
    } else if (how == "escape") {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else if (how == "customize") {
      QTest::mouseClick(dialog.GetButton(TKIDC_CUSTOMIZE), Qt::LeftButton);
    } else {
      TKToolBarNameDialog::s_script = [](TKToolBarNameDialog& d) {
        d.NameEdit()->setText("Mine");
        return TKID_OK;
      };
      QTest::mouseClick(static_cast<QPushButton*>(dialog.Page()->GetControl(TKIDC_NEW)), Qt::LeftButton);
      TKToolBarNameDialog::s_script = nullptr;
    }
    f.Idle();
    EXPECT_EQ(dialog.GetResult(), c.result);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(f.manager->IsInCustomizeMode());
    EXPECT_FALSE(f.Bar(0xE800)->IsCustomizeMode());
    EXPECT_TRUE(f.view->isEnabled());
  }
  TKCustomToolBar* made = f.Bar(TKID_FIRST_USERTOOLBAR);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetWindowText(), "Mine");
  EXPECT_TRUE(made->IsFloating());
}

TEST(CCustomizeSheet, NewToolbarTakesTheNextFreeIdAndTheNameFromTheDialog) {
  CustomizeFixture f;
  // The first and third user IDs are taken.
  TKCustomToolBar* first = f.manager->NewUserToolBar(QString());
  TKCustomToolBar* second = f.manager->NewUserToolBar(QString());
  TKCustomToolBar* third = f.manager->NewUserToolBar(QString());
  f.frame->DockControlBar(first, AFX_IDW_DOCKBAR_LEFT);
  f.frame->DockControlBar(third, AFX_IDW_DOCKBAR_LEFT);
  second->DestroyWindow();
  f.Idle();
  ASSERT_TRUE(f.Open());
  TKToolBarListPage* page = f.listPage;

  bool okWhileEmpty = true, customizingWhileAsked = true;
  QString shown;
  TKToolBarNameDialog::s_script = [&](TKToolBarNameDialog& d) {
    okWhileEmpty = d.OkButton()->isEnabled();
    customizingWhileAsked = f.manager->IsInCustomizeMode();
    d.NameEdit()->setText(QString(100, 'a') + QString(100, 'b'));
    shown = d.NameEdit()->text();
    EXPECT_TRUE(d.OkButton()->isEnabled());
    return TKID_OK;
  };
  static_cast<QPushButton*>(page->GetControl(TKIDC_NEW))->click();
  TKToolBarNameDialog::s_script = nullptr;
  f.Idle();
  EXPECT_FALSE(okWhileEmpty);
  EXPECT_FALSE(customizingWhileAsked);
  EXPECT_TRUE(f.manager->IsInCustomizeMode());
  EXPECT_EQ(shown, QString(100, 'a') + QString(28, 'b'));
  TKCustomToolBar* made = f.Bar(0xE821);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetWindowText(), shown);
  EXPECT_TRUE(made->IsFloating());
  // Its line, checked, goes before the first line of a greater ID (the menu bar's, listed first).
  EXPECT_EQ(Lines(page)[0], (Line{shown, 0xE821, true}));
  EXPECT_EQ(page->List()->count(), 5);
  // The floating bar sits below the top dock bar's left end.
  const QRect top = f.frame->GetDockBar(AFX_IDW_DOCKBAR_TOP)->GetWindowRect();
  const QRect floating = static_cast<TKWnd*>(made->m_pDockBar->parentWidget())->GetWindowRect();
  EXPECT_GT(floating.top(), top.bottom());
  EXPECT_LT(std::abs(floating.left() - (top.left() + 5)), 10);
  // Renamed, its floating frame's caption follows.
  auto* title = static_cast<QLineEdit*>(page->GetControl(TKIDC_TITLE));
  page->List()->setCurrentRow(0);
  title->setText("Renamed");
  title->setModified(true);
  page->OnRename();
  EXPECT_EQ(made->GetWindowText(), "Renamed");
  EXPECT_EQ(static_cast<TKWnd*>(made->m_pDockBar->parentWidget())->GetWindowText(), "Renamed");

  // Cancelled: nothing is made.
  TKToolBarNameDialog::s_script = [](TKToolBarNameDialog& d) {
    d.NameEdit()->setText("Never");
    return TKID_CANCEL;
  };
  const size_t bars = f.manager->ToolBars().size();
  static_cast<QPushButton*>(page->GetControl(TKIDC_NEW))->click();
  TKToolBarNameDialog::s_script = nullptr;
  EXPECT_EQ(f.manager->ToolBars().size(), bars);
  f.sheet->accept();
}

TEST(CCustomizeSheet, TheMenuCategoryListsTheMenuCommandsAndIsLeftOutWithoutThem) {
  {
    CustomizeFixture f;
    f.BuildSheet();
    ASSERT_EQ(f.cmdPage->GetGroupCount(), 2);
    EXPECT_EQ(f.cmdPage->GetGroup(1)->m_strName, "Menu");
    ASSERT_TRUE(f.sheet->Create());
    auto* group = static_cast<TKMenuButtonGroup*>(f.cmdPage->GetGroup(1));
    QStringList texts;
    for (int i = 0; i < group->ListBox()->count(); ++i) texts << group->ListBox()->item(i)->text();
    EXPECT_EQ(texts, (QStringList{"File", "Edit", "View", "Settings", "Help"}));
    EXPECT_EQ(group->ListBox()->CommandAt(0), TKID_FIRST_MENUBUTTON);
    EXPECT_EQ(f.cmdPage->Categories()->count(), 2);
    f.sheet->reject();
  }
  CustomizeFixture plain(false);
  plain.BuildSheet();
  EXPECT_EQ(plain.cmdPage->GetGroupCount(), 1);
  ASSERT_TRUE(plain.sheet->Create());
  EXPECT_EQ(plain.cmdPage->Categories()->count(), 1);
  plain.sheet->reject();
}

TEST(CCustomizeSheet, CommandsAreDraggedOntoToolbarsAndButtonsOffThem) {
  CustomizeFixture f;
  TKCustomToolBar* floating = f.manager->NewUserToolBar("Floating");
  const UINT one[] = {32771};
  floating->SetButtons(one, 1);
  f.frame->FloatControlBar(floating, f.frame->mapToGlobal(QPoint(440, 220)));
  f.Idle();
  ASSERT_TRUE(f.Open());
  // A floating bar is no child window to disable: it takes part as the docked ones do.
  EXPECT_TRUE(floating->isEnabled());
  EXPECT_TRUE(floating->window()->isEnabled());
  f.sheet->SetActivePage(1);
  f.Idle();
  TKCustomToolBar* def = f.Bar(0xE800);
  auto* palette = static_cast<TKPaletteButtonGroup*>(f.cmdPage->GetGroup(0))->Palette();
  ASSERT_TRUE(palette->isVisible());
  ASSERT_TRUE(def->IsCustomizeMode());
  // The frame takes part; its other windows wait.
  EXPECT_TRUE(f.frame->isEnabled());
  EXPECT_FALSE(f.view->isEnabled());

  // The palette's first button (Open) onto the toolbar's last button: a copy lands after it.
  const std::vector<UINT> before = f.Ids(def);
  f.Drag(palette, ButtonWidgetPoint(palette, 0), f.ButtonCentre(def, 8) + QPoint(4, 0));
  std::vector<UINT> expected = before;
  expected.push_back(32775);
  EXPECT_EQ(f.Ids(def), expected);
  EXPECT_EQ(f.Ids(palette).size(), 9u);
  EXPECT_EQ(def->GetSelectedIndex(), 9);
  EXPECT_EQ(f.cmdPage->Description(), "Opens the reports of the print server");

  // A button dragged off the toolbar into the frame's empty space goes.
  f.Drag(def, ButtonWidgetPoint(def, 9), f.view->mapToGlobal(f.view->rect().center()));
  EXPECT_EQ(f.Ids(def), before);
  // A button dragged onto the palette goes too; dropped elsewhere on the sheet nothing changes.
  f.Drag(def, ButtonWidgetPoint(def, 7), palette->mapToGlobal(palette->rect().center()));
  EXPECT_EQ(f.Ids(def).size(), before.size() - 1);
  const std::vector<UINT> now = f.Ids(def);
  f.Drag(def, ButtonWidgetPoint(def, 0), f.cmdPage->Categories()->mapToGlobal(QPoint(5, 60)));
  EXPECT_EQ(f.Ids(def), now);

  // A menu command from the list onto the toolbar becomes a text button there.
  f.cmdPage->Categories()->setCurrentRow(1);
  auto* list = static_cast<TKMenuButtonGroup*>(f.cmdPage->GetGroup(1))->ListBox();
  ASSERT_TRUE(list->isVisible());
  ASSERT_FALSE(palette->isVisible());
  const QPoint item = list->visualItemRect(list->item(1)).center();
  f.Drag(list->viewport(), item, f.ButtonCentre(def, 0) + QPoint(4, 0));
  ASSERT_EQ(def->GetButtonCount(), int(now.size()) + 1);
  EXPECT_EQ(def->GetItemID(1), TKID_FIRST_MENUBUTTON + 1);
  auto* text = dynamic_cast<TKTextButton*>(def->GetButton(1));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->m_strText, "&Edit");
  EXPECT_EQ(list->currentRow(), 1);
  // Into empty space outside the sheet it makes a user toolbar.
  f.Drag(list->viewport(), item, f.view->mapToGlobal(f.view->rect().center()));
  TKCustomToolBar* made = f.Bar(0xE821);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(f.Ids(made), std::vector<UINT>{TKID_FIRST_MENUBUTTON + 1});
  EXPECT_EQ(Lines(f.listPage)[0], (Line{"ToolBar2", 0xE821, true}));

  f.sheet->accept();
  EXPECT_FALSE(def->IsCustomizeMode());
  EXPECT_FALSE(f.manager->IsInCustomizeMode());
  EXPECT_TRUE(f.frame->isEnabled());
  EXPECT_TRUE(f.view->isEnabled());
}

TEST(CCustomizeSheet, CancelRestoresTheSettingsAndOkKeepsThem) {
  for (int code : {TKID_CANCEL, TKID_OK}) {
    CustomizeFixture f;
    f.manager->EnableLargeButtons(FALSE);
    f.Idle();
    ASSERT_TRUE(f.Open());
    TKCustomToolBar* def = f.Bar(0xE800);
    auto* palette = static_cast<TKPaletteButtonGroup*>(f.cmdPage->GetGroup(0))->Palette();
    QRect small, smallPalette;
    def->GetItemRect(0, &small);
    palette->GetItemRect(0, &smallPalette);
    static_cast<QCheckBox*>(f.listPage->GetControl(TKIDC_LARGEBUTTONS))->setChecked(true);
    static_cast<QCheckBox*>(f.listPage->GetControl(TKIDC_COOLLOOK))->setChecked(false);
    static_cast<QCheckBox*>(f.listPage->GetControl(TKIDC_TOOLTIPS))->setChecked(false);
    f.Idle();
    // At once, on the bars and on the palette of the other page.
    QRect large, largePalette;
    def->GetItemRect(0, &large);
    palette->GetItemRect(0, &largePalette);
    EXPECT_GT(large.width(), small.width());
    EXPECT_GT(largePalette.width(), smallPalette.width());
    EXPECT_EQ(palette->GetExtendedStyle() & 0x300, 0u);
    EXPECT_EQ(def->GetExtendedStyle() & 0x300, 0u);
    EXPECT_EQ(def->GetBarStyle() & CBRS_TOOLTIPS, 0u);

    if (code == TKID_CANCEL)
      f.sheet->GetButton(TKID_CANCEL)->click();
    else
      f.sheet->GetButton(TKID_OK)->click();
    f.Idle();
    EXPECT_EQ(f.sheet->GetResult(), code);
    EXPECT_FALSE(f.sheet->isVisible());
    const bool kept = code == TKID_OK;
    EXPECT_EQ(bool(f.manager->IsLargeButtons()), kept);
    EXPECT_EQ(bool(f.manager->IsCoolLook()), !kept);
    EXPECT_EQ(bool(f.manager->IsToolTips()), !kept);
    QRect after;
    def->GetItemRect(0, &after);
    EXPECT_EQ(after.width(), kept ? large.width() : small.width());
    EXPECT_EQ(def->GetExtendedStyle() & 0x300, kept ? 0u : 0x300u);
    EXPECT_FALSE(f.manager->IsInCustomizeMode());
    EXPECT_TRUE(f.frame->isEnabled());
  }
}

TEST(CCustomizeSheet, TheNameDialogCutsLongNamesAndWantsOne) {
  TKToolBarNameDialog d;
  EXPECT_FALSE(d.OkButton()->isEnabled());
  d.NameEdit()->setText(QString(200, 'x'));
  EXPECT_EQ(d.NameEdit()->text().size(), 128);
  EXPECT_TRUE(d.OkButton()->isEnabled());
  d.NameEdit()->clear();
  EXPECT_FALSE(d.OkButton()->isEnabled());
}

TEST(CCustomizeSheet, Pictures) {
  CustomizeFixture f;
  ASSERT_TRUE(f.Open());
  f.listPage->List()->setCurrentRow(1);
  f.Idle();
  UikitShot(f.sheet, "customize-toolbars-page");
  f.sheet->SetActivePage(1);
  f.Idle();
  // A button picked: its description shows.
  auto* palette = static_cast<TKPaletteButtonGroup*>(f.cmdPage->GetGroup(0))->Palette();
  // The palette offers the two-part buttons as the toolbar has them.
  EXPECT_NE(dynamic_cast<TKSplitButton*>(palette->GetButton(palette->CommandToIndex(32809))), nullptr);
  f.Drag(palette, ButtonWidgetPoint(palette, 5), palette->mapToGlobal(ButtonWidgetPoint(palette, 5)));
  UikitShot(f.sheet, "customize-buttons-page");
  UikitShot(f.frame, "customize-frame");
  f.cmdPage->Categories()->setCurrentRow(1);
  f.Idle();
  UikitShot(f.sheet, "customize-buttons-page-menu");
  TKToolBarNameDialog d;
  d.NameEdit()->setText("My toolbar");
  d.show();
  f.Idle();
  UikitShot(&d, "customize-name-dialog");
  f.sheet->reject();
}

// A desktop that turns dark while the frame is up: the bars, the customize sheet's palette, the
// calculator and the pop-up menus take its colours at once.
TEST(CCustomizeSheet, PicturesInADarkTheme) {
  const QPalette light = QApplication::palette();
  CustomizeFixture f;
  TKCustomToolBar* floating = f.manager->NewUserToolBar("Floating");
  const UINT ids[] = {32771, 0, 32796, 32799};
  floating->SetButtons(ids, 4);
  f.frame->FloatControlBar(floating, f.frame->mapToGlobal(QPoint(380, 120)));
  TKWnd host;
  host.CreateEx(0, WS_VISIBLE, QRect(600, 10, 200, 200), nullptr, 1);
  TKCalculator calc;
  ASSERT_TRUE(calc.Create(0, WS_CHILD | WS_VISIBLE | kCalcOwnBorder, 10, 10, &host, 100));
  f.Idle();

  const QPalette dark = DarkPalette(light);
  QApplication::setPalette(dark);
  f.Idle();
  const QColor face = dark.color(QPalette::Button);
  TKMenuBar* menuBar = f.frame->GetMenuBar();
  const QImage bars = f.frame->grab().toImage();
  bars.save(UikitShotPath("frame-dark"));
  // Beyond the menu titles, on a floating toolbar's face and beside the calculator's keys: the
  // dark face colour.
  EXPECT_EQ(QColor(bars.pixel(menuBar->mapTo(f.frame, QPoint(menuBar->width() - 8, menuBar->height() / 2)))), face);
  const QImage tools = floating->window()->grab().toImage();
  tools.save(UikitShotPath("toolbar-floating-dark"));
  EXPECT_EQ(QColor(tools.pixel(floating->mapTo(floating->window(), QPoint(floating->width() - 3, 3)))), face);
  const QImage keys = calc.grab().toImage();
  keys.save(UikitShotPath("calculator-dark"));
  EXPECT_EQ(QColor(keys.pixel(calc.width() - 4, calc.height() / 2)), face);
  // The digits and operators stay readable on it.
  for (const auto& key : calc.Buttons()) {
    if (key->m_caption != "7" && key->m_caption != "+") continue;
    const QRect r = key->m_rect.translated(calc.ClientRectInWidget().topLeft());
    int light = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) light += QColor(keys.pixel(x, y)).lightness() > 150;
    EXPECT_GT(light, 6) << key->m_caption.toStdString();
  }
  PopupWatch watch([](TKMenuPopup* p) {
    UikitShot(p, "menu-dark");
    p->close();
  });
  menuBar->OnSysChar('f');
  EXPECT_EQ(watch.shown.size(), 1u);
  ASSERT_TRUE(f.Open());
  f.sheet->SetActivePage(1);
  f.Idle();
  UikitShot(f.sheet, "customize-commands-page-dark");
  f.sheet->reject();

  QApplication::setPalette(light);
  f.Idle();
  EXPECT_EQ(TKColor(TKGlobalData().clrBtnFace), light.color(QPalette::Button));
}

TEST(CCustomizeSheet, SwitchingTabsKeepsTheBarsInCustomizeModeAndDoModalWaitsForTheEnd) {
  CustomizeFixture f;
  ASSERT_TRUE(f.Open());
  QTabBar* tabs = f.sheet->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), "Toolbars");
  EXPECT_EQ(tabs->tabText(1), "Commands");
  auto* palette = static_cast<TKPaletteButtonGroup*>(f.cmdPage->GetGroup(0))->Palette();
  for (int page : {1, 0, 1}) {
    f.sheet->SetActivePage(page);
    f.Idle();
    EXPECT_EQ(f.sheet->GetActiveIndex(), page);
    EXPECT_TRUE(f.Bar(0xE800)->IsCustomizeMode()) << page;
    EXPECT_TRUE(f.manager->IsInCustomizeMode()) << page;
    EXPECT_FALSE(f.view->isEnabled()) << page;
  }
  // Back on the buttons page its palette drags again.
  EXPECT_TRUE(palette->IsCustomizeMode());
  f.sheet->accept();

  // The modal run ends with the sheet.
  f.sheet->GetButton(TKID_CANCEL)->setFocus();
  QTimer::singleShot(0, f.sheet, [&] {
    EXPECT_FALSE(f.view->isEnabled());
    f.sheet->GetButton(TKID_CANCEL)->click();
  });
  EXPECT_EQ(f.sheet->DoModal(), TKID_CANCEL);
  EXPECT_TRUE(f.view->isEnabled());
  EXPECT_FALSE(f.manager->IsInCustomizeMode());

  // A sheet deleted while it runs ends as Cancel.
  ASSERT_TRUE(f.sheet->Create());
  EXPECT_TRUE(f.manager->IsInCustomizeMode());
  delete f.sheet;
  f.sheet = nullptr;
  EXPECT_FALSE(f.manager->IsInCustomizeMode());
  EXPECT_FALSE(f.Bar(0xE800)->IsCustomizeMode());
  EXPECT_TRUE(f.frame->isEnabled());
  EXPECT_TRUE(f.view->isEnabled());
}

void RealDrag(QPoint from, QPoint to) { ::RealDrag(from, to, CustomizeFixture::Idle, 80); }

void RealClick(QPoint at) {
  Xdo({"mousemove", QString::number(at.x()), QString::number(at.y())}, 80);
  Xdo({"click", "1"}, 80);
  CustomizeFixture::Idle();
}

TEST(TKCustomizeXvfb, ACommandDraggedOntoTheToolbarIsThereAfterARestart) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  MemoryProfile profile;
  std::vector<UINT> expected;
  {
    CustomizeFixture f(true, "Console");
    QTest::qWait(200);
    ASSERT_TRUE(f.Open());
    QTabBar* tabs = f.sheet->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    RealClick(tabs->mapToGlobal(tabs->tabRect(1).center()));
    QTest::qWait(200);
    ASSERT_EQ(f.sheet->GetActiveIndex(), 1);
    TKCustomToolBar* def = f.Bar(0xE800);
    auto* palette = static_cast<TKPaletteButtonGroup*>(f.cmdPage->GetGroup(0))->Palette();
    // The palette's Users button (the sixth item) onto the toolbar's first button.
    expected = f.Ids(def);
    expected.insert(expected.begin() + 1, 57689);
    RealDrag(palette->mapToGlobal(ButtonWidgetPoint(palette, 5)), f.ButtonCentre(def, 0) + QPoint(4, 0));
    EXPECT_EQ(f.Ids(def), expected);
    UikitShot(f.frame, "customize-xvfb-frame");
    QPushButton* ok = f.sheet->GetButton(TKID_OK);
    RealClick(ok->mapToGlobal(ok->rect().center()));
    EXPECT_FALSE(f.sheet->isVisible());
    EXPECT_EQ(f.sheet->GetResult(), TKID_OK);
    f.SaveLayout();
  }
  CustomizeFixture again(true, "Console");
  ASSERT_NE(again.Bar(0xE800), nullptr);
  EXPECT_EQ(again.Ids(again.Bar(0xE800)), expected);
}

// Every title dragged off the menu bar takes the View menu's Customize item with it: the bars'
// context menus (the right button) still lead to the sheet, the emptied menu bar's too.
TEST(TKCustomizeXvfb, EveryBarsContextMenuLeadsToTheCustomizeSheetAlsoOnTheEmptiedMenuBar) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  constexpr UINT kCustomize = 32797;
  CustomizeFixture f;
  f.frame->SetCustomizeCommand(kCustomize);
  std::vector<UINT> commands;
  f.frame->onCommand = [&](UINT id) {
    commands.push_back(id);
    if (id != kCustomize) return;
    delete f.sheet;
    f.sheet = nullptr;
    f.Open();
  };
  QTest::qWait(200);
  ASSERT_TRUE(f.Open());
  QPointer<TKCustomToolBar> menuBar = f.Bar(TKID_MENUBAR);
  while (menuBar && menuBar->GetButtonCount())
    f.Drag(menuBar, ButtonWidgetPoint(menuBar, 0), f.view->mapToGlobal(f.view->rect().center()));
  f.sheet->accept();
  f.Idle();
  ASSERT_TRUE(menuBar && menuBar->isVisible());
  for (TKCustomToolBar* bar : {f.Bar(TKID_MENUBAR), f.Bar(0xE800)}) {
    SCOPED_TRACE(bar->GetWindowText().toStdString());
    commands.clear();
    ::RealClick(bar->mapToGlobal(bar->rect().center()), 3, CustomizeFixture::Idle, 150);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no context menu";
    QAction* customize = menu->findChild<QAction*>("Customize");
    ASSERT_NE(customize, nullptr);
    EXPECT_TRUE(customize->isEnabled());
    ::RealClick(menu->mapToGlobal(menu->actionGeometry(customize).center()), 1, CustomizeFixture::Idle, 150);
    f.Idle();
    EXPECT_EQ(commands, std::vector<UINT>{kCustomize});
    ASSERT_NE(f.sheet, nullptr);
    EXPECT_TRUE(f.sheet->IsRunning());
    EXPECT_TRUE(f.manager->IsInCustomizeMode());
    f.sheet->accept();
    f.Idle();
  }
}

// While customizing, a press on a docked toolbar leaves the customize sheet the active window:
// its keys (Escape, Enter) still reach it after a button was moved.
TEST(TKCustomizeXvfb, APressOnADockedBarLeavesTheSheetActive) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  CustomizeFixture f;
  QTest::qWait(200);
  ASSERT_TRUE(f.Open());
  f.sheet->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet));
  // A click on the toolbar's first button: a drag that goes nowhere.
  ::RealClick(f.ButtonCentre(f.Bar(0xE800), 0), 1, CustomizeFixture::Idle, 200);
  QTest::qWait(300);
  EXPECT_EQ(QApplication::activeWindow(), f.sheet);
  Xdo({"key", "Escape"}, 300);
  f.Idle();
  EXPECT_FALSE(f.sheet->IsRunning());
}

// A button dragged with Ctrl held is copied: the pointer says so while Ctrl is down, and only then.
TEST(TKCustomizeXvfb, ACopyDragShowsTheCopyCursorWhileCtrlIsDown) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  CustomizeFixture f;
  QTest::qWait(200);
  ASSERT_TRUE(f.Open());
  const auto shape = [] {
    const QCursor* c = QApplication::overrideCursor();
    return c ? int(c->shape()) : -1;
  };
  // The pointer's shape once the input sent has been taken (generously waited for).
  const auto shows = [&](int want) { return QTest::qWaitFor([&] { return shape() == want; }, 3000); };
  const QPoint from = f.ButtonCentre(f.Bar(0xE800), 0);
  const auto moveTo = [](QPoint p) { Xdo({"mousemove", QString::number(p.x()), QString::number(p.y())}, 150); };
  Xdo({"keydown", "ctrl"}, 100);
  moveTo(from);
  Xdo({"mousedown", "1"}, 150);
  moveTo(from + QPoint(20, 40));
  EXPECT_TRUE(shows(int(Qt::DragCopyCursor))) << shape();
  // Ctrl let go and pressed again with the pointer still: the cursor follows the key at once.
  Xdo({"keyup", "ctrl"}, 150);
  EXPECT_TRUE(shows(-1)) << shape();
  moveTo(from + QPoint(30, 50));
  EXPECT_TRUE(shows(-1)) << shape();
  Xdo({"keydown", "ctrl"}, 150);
  EXPECT_TRUE(shows(int(Qt::DragCopyCursor))) << shape();
  moveTo(from + QPoint(40, 60));
  EXPECT_TRUE(shows(int(Qt::DragCopyCursor))) << shape();
  // Escape ends the drag without a change.
  const std::vector<UINT> before = f.Ids(f.Bar(0xE800));
  Xdo({"key", "Escape"}, 150);
  Xdo({"keyup", "ctrl"}, 100);
  Xdo({"mouseup", "1"}, 150);
  f.Idle();
  EXPECT_TRUE(shows(-1)) << shape();
  EXPECT_EQ(f.Ids(f.Bar(0xE800)), before);
  f.sheet->accept();
}

// The floating toolbars' captions look active while the frame, or one of its floating bars, has
// the activation, and inactive once it left the program.
TEST(TKCustomizeXvfb, FloatingBarsLookActiveWithTheirFrameAndInactiveOutsideTheProgram) {
  if (!CanDriveThePointer()) GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xdotool";
  CustomizeFixture f;
  TKCustomToolBar* bar = f.Bar(0xE800);
  f.frame->FloatControlBar(bar, f.frame->mapToGlobal(QPoint(320, 140)));
  f.Idle();
  QTest::qWait(200);
  auto* mini = qobject_cast<TKMiniFrameBase*>(bar->window());
  ASSERT_NE(mini, nullptr);
  const auto caption = [&] {
    const QRect c = mini->CaptionRect();
    // As the screen shows it: a caption not painted again keeps its old colour there.
    const QPoint at = mini->mapToGlobal(QPoint(c.left() + 1, c.bottom() - 1));
    return mini->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0).name();
  };
  const QString active = TKColor(TKGetSysColor(COLOR_ACTIVECAPTION)).name();
  const QString inactive = TKColor(TKGetSysColor(COLOR_INACTIVECAPTION)).name();
  ASSERT_NE(active, inactive);
  const QPoint inView = f.view->mapToGlobal(f.view->rect().center());
  ::RealClick(inView, 1, CustomizeFixture::Idle, 200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->isActiveWindow(); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == active; }, 3000)) << caption().toStdString();
  // The floating bar itself pressed: the frame keeps its active look, and so does the bar.
  ::RealClick(bar->mapToGlobal(QPoint(bar->width() - 3, bar->height() - 3)), 1, CustomizeFixture::Idle, 200);
  QTest::qWait(300);
  EXPECT_TRUE(f.frame->IsActiveLook());
  EXPECT_EQ(caption(), active);
  // The focus leaves the program.
  FocusOutOfTheProgram();
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, 3000));
  EXPECT_FALSE(f.frame->IsActiveLook());
  EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == inactive; }, 3000)) << caption().toStdString();
  // And back.
  ::RealClick(inView, 1, CustomizeFixture::Idle, 200);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.frame->isActiveWindow(); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return caption() == active; }, 3000)) << caption().toStdString();
}

}  // namespace

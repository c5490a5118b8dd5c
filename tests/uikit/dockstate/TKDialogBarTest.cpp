// The dialog bar: a template's controls in a dockable bar, its sizes and its command state.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "uikit/DockTestFrame.h"
#include "uikit/UikitTestSupport.h"
#include "uikit/bars/TKDialogBar.h"
#include "uikit/bars/TKDockState.h"
#include "uikit/dockstate/MemoryProfile.h"

namespace {

constexpr UINT kFindTemplate = 9101;
constexpr UINT kFindCommand = 33001;
constexpr UINT kMatchCaseCommand = 33002;
// CommandFrame leaves this command unanswered, so the button that carries it must end up disabled.
constexpr UINT kUnhandledCommand = 33003;

// Tests look the command controls up by the number in their dlgCtrlId property. The label and the
// edit carry none and are found by their type instead. The 260x64 size is what the bar must take
// over for its horizontal, vertical and floating sizes.
void RegisterFindTemplate() {
  TKRegisterDialogTemplate(kFindTemplate, {QSize(260, 64), [](TKWnd* dialog) {
                                             auto* label = new QLabel("Find:", dialog);
                                             label->setGeometry(8, 10, 40, 20);
                                             auto* edit = new QLineEdit(dialog);
                                             edit->setGeometry(50, 8, 120, 22);
                                             auto* find = new QPushButton("Find", dialog);
                                             find->setGeometry(178, 8, 74, 24);
                                             find->setProperty("dlgCtrlId", kFindCommand);
                                             auto* match = new QCheckBox("Match case", dialog);
                                             match->setGeometry(50, 36, 120, 20);
                                             match->setProperty("dlgCtrlId", kMatchCaseCommand);
                                             auto* other = new QPushButton("?", dialog);
                                             other->setGeometry(178, 36, 24, 22);
                                             other->setProperty("dlgCtrlId", kUnhandledCommand);
                                             return true;
                                           }});
}

// Answers for the find command (enabled) and the match-case check (checked).
class CommandFrame : public TKFrameBase {
 protected:
  // The query counts as answered even for a command not listed here: `handled` then keeps the
  // value it came with, which tells the asker that nobody takes the command.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message != TKQueryCommandStateMessage()) return TKFrameBase::OnMessage(message, wParam, lParam, result);
    auto* state = reinterpret_cast<TKCommandState*>(lParam);
    if (wParam == kFindCommand) state->handled = true;
    if (wParam == kMatchCaseCommand) {
      state->handled = true;
      state->checked = 1;
    }
    result = 0;
    return true;
  }
};

TEST(TKDialogBar, TakesTheTemplateSizeForEveryPlacementAndShowsOnlyWhenAsked) {
  RegisterFindTemplate();
  DockTestFrame f(QRect(40, 40, 700, 520), false);
  TKDialogBar hidden;
  // The style has no WS_VISIBLE, so the bar is made whole but stays hidden.
  ASSERT_TRUE(hidden.Create(f.frame, kFindTemplate, CBRS_ALIGN_TOP, 0, 0xE830));
  EXPECT_FALSE(hidden.isVisibleTo(f.frame));
  EXPECT_EQ(hidden.m_szHorz, QSize(260, 64));
  EXPECT_EQ(hidden.m_szVert, QSize(260, 64));
  EXPECT_EQ(hidden.m_szFloat, QSize(260, 64));
  EXPECT_EQ(hidden.GetDlgCtrlID(), 0xE830u);
  EXPECT_NE(hidden.GetDialogItem(kFindCommand), nullptr);
  TKDialogBar missing;
  // No template is registered under 4242, so Create has to fail, even with a valid style and
  // parent.
  EXPECT_FALSE(missing.Create(f.frame, 4242, WS_VISIBLE | CBRS_ALIGN_TOP, 0, 0xE831));

  TKDialogBar shown;
  ASSERT_TRUE(shown.Create(f.frame, kFindTemplate, WS_VISIBLE | CBRS_ALIGN_TOP, 0, 0xE832));
  EXPECT_TRUE(shown.isVisibleTo(f.frame));
  TKBarSavedInfo info;
  // The template number and the class name are what a later load needs to make the bar again, so
  // the record must hold both.
  shown.SaveBarInfo(&info);
  EXPECT_EQ(info.m_nResourceID, kFindTemplate);
  EXPECT_EQ(info.m_strClassName, "TKDialogBar");
}

TEST(TKDialogBar, ControlsFollowTheOwnersCommandState) {
  RegisterFindTemplate();
  auto* frame = new CommandFrame;
  frame->CreateEx(0, WS_VISIBLE, QRect(40, 40, 600, 400), nullptr, 1);
  auto* bar = new TKDialogBar;
  ASSERT_TRUE(bar->Create(frame, kFindTemplate, WS_VISIBLE | CBRS_ALIGN_TOP, 0, 0xE833));
  // Sent by hand, so that the controls are updated now and not at the next idle pass. TRUE asks
  // for controls without a handler to be disabled.
  bar->SendMessage(WM_IDLEUPDATECMDUI, TRUE);
  EXPECT_TRUE(bar->GetDialogItem(kFindCommand)->isEnabled());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(bar->GetDialogItem(kMatchCaseCommand))->isChecked());
  EXPECT_FALSE(bar->GetDialogItem(kUnhandledCommand)->isEnabled());
  delete frame;
}

TEST(TKDialogBar, ASavedDialogBarIsMadeAgainFromItsTemplateAndDocks) {
  RegisterFindTemplate();
  // Made before the first frame, so that the saved layout outlives that frame and is still there
  // for the second one.
  MemoryProfile profile;
  {
    // This frame is gone before the second is built, so only the profile carries the bar across.
    DockTestFrame f;
    auto* bar = new TKDialogBar;
    ASSERT_TRUE(bar->Create(f.frame, kFindTemplate, WS_VISIBLE | CBRS_ALIGN_TOP,
                            TKCBRS_EX_COOLLOOK | TKCBRS_EX_GRIPPER | TKCBRS_EX_PROPORTIONAL, 0xE834));
    bar->SetWindowText("Find");
    bar->EnableDocking(CBRS_ALIGN_ANY);
    // The bar is created with a top alignment but docked left, so finding it on the left later
    // shows that the saved place was used and not the creation style.
    f.frame->DockControlBar(bar, AFX_IDW_DOCKBAR_LEFT);
    f.frame->RecalcLayout();
    TKDockState state;
    state.GetState(f.frame);
    state.CompactBarLists();
    state.SaveState("Dialog");
  }
  // This frame has no bar 0xE834, so SetState has to make one from the record.
  DockTestFrame second;
  TKDockState state;
  state.LoadState("Dialog");
  state.SetState(second.frame);
  second.frame->RecalcLayout();
  DockTestFrame::Idle();
  // The cast gives null both when the bar is missing and when it was made as another class.
  auto* made = qobject_cast<TKDialogBar*>(second.frame->GetControlBar(0xE834));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->m_nTemplateID, kFindTemplate);
  EXPECT_EQ(made->m_pDockBar, second.Dock(AFX_IDW_DOCKBAR_LEFT));
  EXPECT_NE(made->GetDialogItem(kFindCommand), nullptr);
  EXPECT_TRUE(made->IsVisible());
  // The controls keep their places in proportion in the bar's larger docked size; the edit and
  // the buttons keep their own heights, in the middle of their places, and the label stays
  // beside the edit.
  const QRect findRect = made->GetDialogItem(kFindCommand)->geometry();
  // 24 is the button's height in the template, kept although the bar around it has grown.
  EXPECT_EQ(findRect.height(), 24);
  auto* edit = made->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->height(), 22);
  auto* label = made->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  // In the template the centres lie at 19 for the label and 18 for the edit. After the stretch
  // they may differ by at most half the edit's height, 22 / 2 = 11, so the label still reads as
  // belonging to the edit.
  EXPECT_LE(std::abs(label->geometry().center().y() - edit->geometry().center().y()), edit->height() / 2);
  UikitShot(second.frame, "dialog-bar-docked-left");
}

}  // namespace

// Saved bar layouts: the profile keys of a saved layout, round trips through the profile, the
// archive and the tree, scaling to another screen, and damaged profiles.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <random>
#include <unistd.h>

#include "platform/registry/Registry.h"
#include "uikit/DockTestFrame.h"
#include "uikit/UikitTestSupport.h"
#include "uikit/bars/TKArchive.h"
#include "uikit/bars/TKControlBarManager.h"
#include "uikit/bars/TKDockState.h"
#include "uikit/bars/TKPersistentTreeNode.h"
#include "uikit/bars/TKProfile.h"
#include "uikit/dockstate/HiveWatch.h"
#include "uikit/dockstate/MemoryProfile.h"
#include "uikit/frame/TKToolBarManager.h"

namespace {

// The summary section and the record sections of a saved layout take their names from this one.
const std::string kProfile = "Layout";

// A user hive of its own for each test (in memory where the machine has /dev/shm: every
// registry write is synced).
class TKDockStateTest : public testing::Test {
 protected:
  // The folder has to be in the environment before the test body makes its first profile call, so
  // it is set here and not in the tests.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    setenv("HALD_REGISTRY_USER_DIR", m_dir.path().toLocal8Bit().constData(), 1);
  }
  void TearDown() override { unsetenv("HALD_REGISTRY_USER_DIR"); }
  static QString TempBase() { return QDir("/dev/shm").exists() ? "/dev/shm/tkdockstate-XXXXXX" : QDir::tempPath() + "/tkdockstate-XXXXXX"; }
  // A new fixture object is built for each test, so each gets a new folder, which is removed with
  // the object after TearDown.
  QTemporaryDir m_dir{TempBase()};
};

// The values of a profile section in the order they were written: numbers in decimal, texts in
// quotes, binary blocks as byte counts.
std::vector<std::pair<std::string, std::string>> Section(const std::string& section) {
  std::vector<std::pair<std::string, std::string>> values;
  platform::HKEY key = 0;
  if (platform::RegOpenKey(platform::kHKeyCurrentUser, TKGetProfileRoot() + "\\" + section, &key) != 0) return values;
  for (platform::DWORD i = 0;; ++i) {
    std::string name;
    // `size` goes in as the room in the buffer and comes back as the length of the value, so it is
    // set again for each value.
    platform::DWORD type = 0, size = 4096;
    std::vector<std::uint8_t> data(size);
    // The first answer other than 0 ends the listing.
    if (platform::RegEnumValue(key, i, &name, &type, data.data(), &size) != 0) break;
    data.resize(size);
    std::string shown;
    // The four bytes are joined lowest first: 0x69 0x00 0x01 0x00 gives 0x10069, shown as 65641.
    // The conversion to int makes four 0xFF bytes read as -1. Texts are cut at their first zero
    // byte, so a stored terminator does not show.
    if (type == platform::kRegDword && size == 4)
      shown = std::to_string(int(data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24));
    else if (type == platform::kRegSz)
      shown = "\"" + std::string(data.begin(), std::find(data.begin(), data.end(), 0)) + "\"";
    else
      shown = "bin" + std::to_string(size);
    values.push_back({name, shown});
  }
  platform::RegCloseKey(key);
  return values;
}

// The order is kept, so comparing the result with a list checks the order of writing as well as
// the names.
std::vector<std::string> Keys(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : values) keys.push_back(k);
  return keys;
}

std::string Value(const std::vector<std::pair<std::string, std::string>>& values, const std::string& key) {
  for (const auto& [k, v] : values)
    if (k == key) return v;
  // No stored value is shown like this, since texts come in quotes. A missing key is thus told
  // apart from an empty text, which shows as two quotes.
  return "<none>";
}

// Records are numbered from 0 in the order they were saved, dock bars first.
std::string Bar(int i) { return TKBarSavedInfo::SectionName(kProfile, i); }

// These keys close the record of dock bars and plain bars alike, in this order. Tests put the keys
// of the particular kind in front with Concat.
const std::vector<std::string> kToolkitKeys = {
    "Style", "ExStyle", "PrevFloating", "MDIChild", "PctWidth", "MRUFloatCX", "MRUFloatCY",
    "MRUHorzDockCX", "MRUHorzDockCY", "MRUVertDockCX", "MRUVertDockCY", "MRUDockingState",
    "DockingStyle", "TypeID", "ClassName", "WindowName", "ResourceID"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Top A and Top B share the top row, Left goes to a second top row (its own dock bar is left
// empty), Bottom is hidden, Right floats and keeps its place in the right dock bar.
void Arrange(DockTestFrame& f) {
  // After this the top dock bar holds the rows 101 102 and 104, and the left one holds nothing.
  f.frame->DockControlBar(f.left, AFX_IDW_DOCKBAR_TOP);
  f.frame->RecalcLayout();
  f.frame->ShowControlBar(f.bottom, false, false);
  TKDockContext* ctx = f.right->m_pDockContext;
  // The remembered places are set by hand before the bar floats, so that the tests can look for
  // known numbers: a top edge of 10, a bottom edge of 10 + 300 = 310 and a floating position of
  // 500,420.
  ctx->m_uMRUDockID = AFX_IDW_DOCKBAR_RIGHT;
  ctx->m_rectMRUDockPos = QRect(0, 10, 110, 300);
  ctx->m_dwMRUFloatStyle = CBRS_ALIGN_TOP;
  ctx->m_ptMRUFloatPos = QPoint(500, 420);
  f.frame->FloatControlBar(f.right, QPoint(500, 420));
  // A size of its own for Top B, so that its saved sizes can be told from those of the other bars.
  f.topB->m_szHorz = QSize(250, 48);
  f.frame->RecalcLayout();
  DockTestFrame::Idle();
}

// CompactBarLists comes between taking the state and writing it, so the profile gets the shortened
// bar lists. The result of SaveState is not looked at here; tests that care about failure call it
// themselves.
void Save(TKFrameBase* frame) {
  TKDockState state;
  state.GetState(frame);
  state.CompactBarLists();
  state.SaveState(kProfile);
}

// `created`, when given, collects the bars that SetState had to make because the frame lacked
// them.
void Load(TKFrameBase* frame, std::vector<TKBarBase*>* created = nullptr) {
  TKDockState state;
  state.m_pCreatedBars = created;
  state.LoadState(kProfile);
  state.SetState(frame);
  DockTestFrame::Idle();
  // Frames emptied by the new layout are deleted later through the event loop; this carries the
  // deletions out before the test looks at the frame.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Finds the dock bar of the first floating frame that still has a window, or null when nothing
// floats. Arrange floats a single bar, so the first one is enough.
TKDockBar* FloatingDock(TKFrameBase* frame) {
  for (TKMiniFrameBase* mini : frame->FloatingFrames())
    if (mini->IsWindow())
      if (auto* dock = qobject_cast<TKDockBar*>(mini->GetDlgItem(AFX_IDW_DOCKBAR_FLOAT))) return dock;
  return nullptr;
}

// What a user sees of a layout: each dock bar's rows (placeholders left out), floating frames
// with their position, and each bar's state.
std::string Describe(TKFrameBase* frame) {
  // Floating frames that wait for deletion must be gone first, or they could appear in the text.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // An entry without a bar that is no placeholder ends a row. The list 0 101 102 0 104 0 becomes
  // "|101 102 |104 |". Row ends that follow each other give one mark, so leftover empty rows make
  // no difference between two layouts.
  auto rows = [](const TKDockBarBase* dock) {
    std::string s;
    for (const TKDockEntry& e : dock->m_arrBars) {
      if (e.bar)
        s += std::to_string(e.bar->GetDlgCtrlID()) + " ";
      else if (!e.placeholder && (s.empty() || s.back() != '|'))
        s += "|";
    }
    return s;
  };
  std::string out;
  for (UINT id : {AFX_IDW_DOCKBAR_TOP, AFX_IDW_DOCKBAR_BOTTOM, AFX_IDW_DOCKBAR_LEFT, AFX_IDW_DOCKBAR_RIGHT})
    out += std::to_string(id) + ": " + rows(frame->GetDockBar(id)) + "\n";
  for (TKMiniFrameBase* mini : frame->FloatingFrames()) {
    if (!mini->IsWindow()) continue;
    auto* dock = qobject_cast<TKDockBarBase*>(mini->GetDlgItem(AFX_IDW_DOCKBAR_FLOAT));
    out += "float at " + std::to_string(mini->x()) + "," + std::to_string(mini->y()) +
           (mini->isVisible() ? " shown: " : " hidden: ") + rows(dock) + "\n";
  }
  for (TKBarBase* b : frame->ControlBars()) {
    auto* bar = qobject_cast<TKControlBar*>(b);
    // Bars of other kinds, such as a plain TKBarBase, are left out because they lack the sizes and
    // share read below.
    if (!bar) continue;
    // The share is shown in whole thousandths, so 0.5 gives 500.
    out += std::to_string(bar->GetDlgCtrlID()) + (bar->IsVisible() ? " visible" : " hidden") + " horz " +
           std::to_string(bar->m_szHorz.width()) + "x" + std::to_string(bar->m_szHorz.height()) + " vert " +
           std::to_string(bar->m_szVert.width()) + "x" + std::to_string(bar->m_szVert.height()) + " float " +
           std::to_string(bar->m_szFloat.width()) + "x" + std::to_string(bar->m_szFloat.height()) + " share " +
           std::to_string(int(bar->m_fPctWidth * 1000)) + " style " + std::to_string(bar->GetBarStyle()) +
           " ex " + std::to_string(bar->GetExtendedStyle()) + " dock " + std::to_string(bar->m_dwDockStyle) + "\n";
  }
  return out;
}

TEST_F(TKDockStateTest, ProfileKeysOfDockedFloatingAndHiddenBarsAndAPlaceholder) {
  DockTestFrame f;
  // A bar of another kind (a status line) is no part of the saved layout.
  auto* status = new TKBarBase;
  status->CreateBar(f.frame, WS_VISIBLE | CBRS_ALIGN_BOTTOM, 0xE801);
  // The plain bar is added before the layout is arranged and saved, so the saving code does meet
  // it and has to pass it over.
  Arrange(f);
  Save(f.frame);

  // Records: the top, bottom, left and right dock bars, the floating one, then the five bars.
  // The left dock bar is empty and takes no number.
  const auto summary = Section(kProfile + "-Summary");
  EXPECT_EQ(Keys(summary), (std::vector<std::string>{"Bars", "ScreenCX", "ScreenCY"}));
  // Four dock bars with content and five bars make 9 records, numbered 0 to 8.
  EXPECT_EQ(Value(summary, "Bars"), "9");
  const QSize screen = TKDockState().GetScreenSize();
  EXPECT_EQ(Value(summary, "ScreenCX"), std::to_string(screen.width()));
  // The record after the last must not exist, because a load also goes by which sections are
  // there.
  EXPECT_FALSE(TKProfileSectionExists(Bar(9)));

  // Three entries for a dock bar with a single row: a row end, the bar or its placeholder, and a
  // closing row end.
  const std::vector<std::string> dockedDockBar = {"BarID", "Docking", "Bars", "Bar#0", "Bar#1", "Bar#2"};
  const auto top = Section(Bar(0));
  EXPECT_EQ(Keys(top), Concat({"BarID", "Docking", "Bars", "Bar#0", "Bar#1", "Bar#2", "Bar#3", "Bar#4", "Bar#5"},
                              kToolkitKeys));
  EXPECT_EQ(Value(top, "BarID"), std::to_string(AFX_IDW_DOCKBAR_TOP));
  EXPECT_EQ(Value(top, "Bars"), "6");
  // Zeros separate the rows: 101 and 102 share the first, 104 stands alone in the second.
  const std::vector<std::string> topList = {"0", "101", "102", "0", "104", "0"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Value(top, "Bar#" + std::to_string(i)), topList[size_t(i)]) << i;
  // A dock bar's record has the toolkit keys too, but with an empty class name and a share of 0.
  EXPECT_EQ(Value(top, "ClassName"), "\"\"");
  EXPECT_EQ(Value(top, "PctWidth"), "\"0\"");

  const auto bottomDock = Section(Bar(1));
  EXPECT_EQ(Value(bottomDock, "BarID"), std::to_string(AFX_IDW_DOCKBAR_BOTTOM));
  EXPECT_EQ(Keys(bottomDock), Concat(dockedDockBar, kToolkitKeys));

  // The right dock bar keeps Right's place as a placeholder: Right last docked there.
  const auto rightDock = Section(Bar(2));
  EXPECT_EQ(Value(rightDock, "BarID"), std::to_string(AFX_IDW_DOCKBAR_RIGHT));
  // A placeholder is saved as the bar's number plus 0x10000, here 65641, so it cannot be taken for
  // the bar itself, which is listed as 105 in the floating dock bar.
  EXPECT_EQ(Value(rightDock, "Bar#1"), std::to_string(105 + 0x10000));

  const auto floating = Section(Bar(3));
  TKDockBar* floatDock = FloatingDock(f.frame);
  ASSERT_NE(floatDock, nullptr);
  // The saved position is that of the dock bar inside the floating frame, not that of the frame
  // around it.
  const QPoint floatAt = floatDock->GetWindowRect().topLeft();
  EXPECT_EQ(Keys(floating), Concat({"BarID", "Horz", "Floating", "XPos", "YPos", "Docking", "Bars", "Bar#0", "Bar#1",
                                    "Bar#2"},
                                   kToolkitKeys));
  EXPECT_EQ(Value(floating, "BarID"), std::to_string(AFX_IDW_DOCKBAR_FLOAT));
  EXPECT_EQ(Value(floating, "Horz"), "1");
  EXPECT_EQ(Value(floating, "Floating"), "1");
  EXPECT_EQ(Value(floating, "XPos"), std::to_string(floatAt.x()));
  EXPECT_EQ(Value(floating, "YPos"), std::to_string(floatAt.y()));
  EXPECT_EQ(Value(floating, "Bar#1"), "105");

  // There is no Visible key in this list: it is written only for a hidden bar, as the check on
  // record 6 shows.
  const std::vector<std::string> dockedBar = {"BarID", "XPos", "YPos", "Docking", "MRUDockID", "MRUDockLeftPos",
                                              "MRUDockTopPos", "MRUDockRightPos", "MRUDockBottomPos",
                                              "MRUFloatStyle", "MRUFloatXPos", "MRUFloatYPos"};
  const auto topA = Section(Bar(4));
  EXPECT_EQ(Keys(topA), Concat(dockedBar, kToolkitKeys));
  EXPECT_EQ(Value(topA, "BarID"), "101");
  EXPECT_EQ(Value(topA, "XPos"), std::to_string(f.topA->WindowRectInParent().x()));
  EXPECT_EQ(Value(topA, "YPos"), std::to_string(f.topA->WindowRectInParent().y()));
  EXPECT_EQ(Value(topA, "ClassName"), "\"TKControlBar\"");
  EXPECT_EQ(Value(topA, "WindowName"), "\"Top A\"");
  EXPECT_EQ(Value(topA, "DockingStyle"), std::to_string(CBRS_ALIGN_ANY));
  EXPECT_EQ(Value(topA, "Style"), std::to_string(f.topA->GetBarStyle()));
  EXPECT_EQ(Value(topA, "ExStyle"), std::to_string(f.topA->GetExtendedStyle()));
  // The share is stored as text, in millionths: 0.5 would be written as "500000".
  EXPECT_EQ(Value(topA, "PctWidth"), "\"" + std::to_string(int(double(f.topA->m_fPctWidth) * 1000000.0)) + "\"");
  // Top A was not floated, and -1 stands for a floating position that is not set.
  EXPECT_EQ(Value(topA, "MRUFloatXPos"), "-1");

  const auto topB = Section(Bar(5));
  EXPECT_EQ(Value(topB, "MRUHorzDockCX"), std::to_string(f.topB->m_szHorz.width()));
  EXPECT_EQ(Value(topB, "MRUHorzDockCY"), std::to_string(f.topB->m_szHorz.height()));

  const auto bottom = Section(Bar(6));
  EXPECT_EQ(Value(bottom, "BarID"), "103");
  EXPECT_EQ(Value(bottom, "Visible"), "0");
  // Visible comes directly after BarID, ahead of the other keys.
  EXPECT_EQ(Keys(bottom)[1], "Visible");

  EXPECT_EQ(Value(Section(Bar(7)), "BarID"), "104");
  const auto right = Section(Bar(8));
  EXPECT_EQ(Value(right, "BarID"), "105");
  EXPECT_EQ(Value(right, "MRUDockID"), std::to_string(AFX_IDW_DOCKBAR_RIGHT));
  EXPECT_EQ(Value(right, "MRUDockTopPos"), "10");
  // The bottom edge is stored as top plus height, 10 + 300, and not as QRect's own bottom(), which
  // would be one less.
  EXPECT_EQ(Value(right, "MRUDockBottomPos"), "310");
  EXPECT_EQ(Value(right, "MRUFloatXPos"), "500");

  // The status line's number must not turn up in any record.
  for (int i = 0; i < 9; ++i) EXPECT_NE(Value(Section(Bar(i)), "BarID"), std::to_string(0xE801)) << i;

  // A shorter layout saved over it leaves no section of the longer one behind.
  f.frame->DockControlBar(f.right, AFX_IDW_DOCKBAR_RIGHT);
  f.frame->RecalcLayout();
  DockTestFrame::Idle();
  Save(f.frame);
  EXPECT_EQ(Value(Section(kProfile + "-Summary"), "Bars"), "8");
  EXPECT_FALSE(TKProfileSectionExists(Bar(8)));
}

TEST_F(TKDockStateTest, ASavedLayoutComesBackInAFrameWithTheDefaultLayout) {
  DockTestFrame first;
  Arrange(first);
  // Equal shares that differ from what the layout may have worked out, so that the value read back
  // can be checked by number.
  first.topA->m_fPctWidth = 0.5f;
  first.topB->m_fPctWidth = 0.5f;
  first.frame->RecalcLayout();
  const std::string before = Describe(first.frame);
  Save(first.frame);

  DockTestFrame second;
  // The new frame must differ from the saved layout at first; otherwise the comparison after the
  // load would prove nothing.
  ASSERT_NE(Describe(second.frame), before);
  Load(second.frame);
  EXPECT_EQ(Describe(second.frame), before);
  // Describe leaves placeholders out, so Right's kept place in the right dock bar is checked by
  // itself.
  EXPECT_GE(second.Dock(AFX_IDW_DOCKBAR_RIGHT)->FindPlaceholder(105), 0);
  EXPECT_FLOAT_EQ(second.topA->m_fPctWidth, 0.5f);
  ASSERT_NE(FloatingDock(second.frame), nullptr);
  // Both frames are alive here, so the two floating dock bars can be compared directly.
  EXPECT_EQ(FloatingDock(second.frame)->GetWindowRect().topLeft(), FloatingDock(first.frame)->GetWindowRect().topLeft());
  EXPECT_EQ(second.right->m_pDockContext->m_uMRUDockID, AFX_IDW_DOCKBAR_RIGHT);
  EXPECT_EQ(second.right->m_pDockContext->m_ptMRUFloatPos, QPoint(500, 420));
  // The floating bar shows its content whole in its restored size.
  auto* content = second.right->findChild<QLabel*>();
  ASSERT_NE(content, nullptr);
  // Contained in full: a bar restored too small would cut its content off.
  EXPECT_TRUE(second.right->ClientRectInWidget().contains(content->geometry()))
      << content->geometry().width() << "x" << content->geometry().height();
  UikitShot(second.frame, "dock-state-restored-frame");
  UikitShot(FloatingDock(second.frame)->window(), "dock-state-restored-floating");

  // Loading the same layout again changes nothing.
  Load(second.frame);
  EXPECT_EQ(Describe(second.frame), before);
}

// A save puts the whole layout into the profile in one step: one file replaced, so that a save cut
// short leaves the layout before it whole (and closing does not wait for a write per value). A
// load reads the file once.
TEST_F(TKDockStateTest, ASaveReplacesTheProfileFileOnceAndALoadReadsItOnce) {
  DockTestFrame f;
  Arrange(f);
  Save(f.frame);  // the first save makes the file
  // Started after the first save, so that the events of making the file are not counted.
  HiveWatch watch(m_dir.path());
  for (int i = 0; i < 2; ++i) {
    Save(f.frame);
    // Only the renames are counted, because a save may also open the file. Take empties the queue,
    // so each round sees its own events.
    EXPECT_EQ(watch.Take("user.reg").first, 1) << i;
  }
  // The toolbar manager's settings go in one step too.
  TKToolBarManager manager;
  EXPECT_TRUE(manager.SaveState(kProfile));
  EXPECT_EQ(watch.Take("user.reg").first, 1);
  DockTestFrame g;
  // Drops what building the new frame may have caused, so that the next count belongs to the load
  // alone.
  watch.Take("user.reg");
  Load(g.frame);
  // No file put in place and one opened: a load writes nothing and does not go back to the file
  // for single values.
  EXPECT_EQ(watch.Take("user.reg"), std::make_pair(0, 1));
  EXPECT_EQ(Describe(g.frame), Describe(f.frame));
}

// A profile file that cannot be replaced (the name of its temporary file is taken by a folder):
// every save answers that it failed, and the file keeps what it held.
TEST_F(TKDockStateTest, ASaveThatCannotReachTheFileSaysSo) {
  DockTestFrame f;
  Arrange(f);
  Save(f.frame);
  TKToolBarManager manager;
  ASSERT_TRUE(manager.SaveState(kProfile));
  const QString file = m_dir.path() + "/user.reg";
  // Opens the file anew at each call, so it sees what is on disk at that moment. A file that
  // cannot be read gives an empty array.
  const auto contents = [&file] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = contents();
  // Without this, two failed reads would compare equal at the end and hide a lost file.
  ASSERT_FALSE(before.isEmpty());
  // The name has to match the one the registry uses for its temporary file, with this process's
  // number at the end. A folder of that name makes the write fail whatever the user's rights are,
  // which a read-only flag would not do for root.
  ASSERT_TRUE(QDir().mkpath(file + ".tmp." + QString::number(getpid())));
  EXPECT_FALSE(manager.SaveState(kProfile));
  TKDockState state;
  state.GetState(f.frame);
  // The bar layout takes a different path from the manager's settings, so its answer is checked
  // separately.
  EXPECT_FALSE(state.SaveState(kProfile));
  EXPECT_EQ(contents(), before);
}

TEST_F(TKDockStateTest, ALayoutFromALargerScreenIsScaledToThisOne) {
  MemoryProfile profile;
  DockTestFrame f;
  Arrange(f);
  Save(f.frame);
  const QSize screen = TKDockState().GetScreenSize();
  ASSERT_GT(screen.width(), 0);
  // The position as saved, read before the summary is changed; the expected values below are
  // worked out from it.
  const int floatX = TKGetProfileInt(Bar(3), "XPos", 0), floatY = TKGetProfileInt(Bar(3), "YPos", 0);

  // `num` / `den` is the factor expected for a saved screen size. Twice the present screen halves
  // positions, a size of 0 means the screen is unknown and nothing is scaled, and the same size
  // changes nothing.
  struct Case {
    QSize saved;
    int num, den;
  } cases[] = {{screen * 2, 1, 2}, {QSize(0, 0), 1, 1}, {screen, 1, 1}};
  for (const Case& c : cases) {
    // Only the summary is rewritten; the records stay as they were saved, so the load alone does
    // the scaling.
    TKWriteProfileInt(kProfile + "-Summary", "ScreenCX", c.saved.width());
    TKWriteProfileInt(kProfile + "-Summary", "ScreenCY", c.saved.height());
    TKDockState state;
    state.LoadState(kProfile);
    ASSERT_EQ(state.m_arrBarInfo.size(), 9u);
    const TKBarSavedInfo* floating = state.m_arrBarInfo[3];
    const TKBarSavedInfo* right = state.m_arrBarInfo[8];
    // Multiplied before dividing, so that the rounding is that of a single integer division.
    EXPECT_EQ(floating->m_pointPos, QPoint(floatX * c.num / c.den, floatY * c.num / c.den)) << c.saved.width();
    // Only the corner of the remembered rectangle moves: for the doubled screen its top goes from
    // 10 to 5, while it stays 110 by 300.
    EXPECT_EQ(right->m_rectMRUDockPos, QRect(0, 10 * c.num / c.den, 110, 300));
    // For the doubled screen 500,420 becomes 250,210.
    EXPECT_EQ(right->m_ptMRUFloatPos, QPoint(500 * c.num / c.den, 420 * c.num / c.den));
    // Sizes are never scaled.
    EXPECT_EQ(right->m_szFloat, f.right->m_szFloat);
  }
  // The last case left the present screen size in the summary, so the doubled one is written again
  // before a real frame takes the layout.
  TKWriteProfileInt(kProfile + "-Summary", "ScreenCX", screen.width() * 2);
  TKWriteProfileInt(kProfile + "-Summary", "ScreenCY", screen.height() * 2);
  DockTestFrame second;
  Load(second.frame);
  ASSERT_NE(FloatingDock(second.frame), nullptr);
  EXPECT_EQ(FloatingDock(second.frame)->GetWindowRect().topLeft(), QPoint(floatX / 2, floatY / 2));
}

TEST_F(TKDockStateTest, UnknownClassesAreDroppedAndBarsOfKnownClassesAreMadeAgain) {
  MemoryProfile profile;
  DockTestFrame f;
  Arrange(f);
  Save(f.frame);
  // Two bars the frame does not have: one of a class nobody knows, one of the toolkit's own,
  // both listed in the bottom dock bar.
  const struct {
    int id;
    const char* cls;
  } extra[] = {{777, "NoSuchBar"}, {778, "TKControlBar"}};
  for (int i = 0; i < 2; ++i) {
    // The saved layout uses records 0 to 8, so these become 9 and 10.
    const std::string s = Bar(9 + i);
    TKWriteProfileInt(s, "BarID", extra[i].id);
    TKWriteProfileInt(s, "Style", int(CBRS_ALIGN_TOP | CBRS_BORDER_ANY));
    TKWriteProfileInt(s, "ExStyle", int(TKCBRS_EX_COOLLOOK | TKCBRS_EX_GRIPPER));
    TKWriteProfileInt(s, "DockingStyle", int(CBRS_ALIGN_ANY));
    TKWriteProfileInt(s, "MRUHorzDockCX", 200);
    TKWriteProfileInt(s, "MRUHorzDockCY", 40);
    // One million millionths, a full share of 1.
    TKWriteProfileString(s, "PctWidth", "1000000");
    TKWriteProfileString(s, "ClassName", extra[i].cls);
    TKWriteProfileString(s, "WindowName", "Made Again");
  }
  // The count must include the two new records, or the load would stop after the ninth.
  TKWriteProfileInt(kProfile + "-Summary", "Bars", 11);
  // The bottom list was 0 103 0. It becomes 0 103 777 778 0: the first two entries stay, the old
  // closing zero is overwritten and a new one follows at the end.
  TKWriteProfileInt(Bar(1), "Bars", 5);
  TKWriteProfileInt(Bar(1), "Bar#2", 777);
  TKWriteProfileInt(Bar(1), "Bar#3", 778);
  TKWriteProfileInt(Bar(1), "Bar#4", 0);

  DockTestFrame second;
  std::vector<TKBarBase*> created;
  {
    TKDockState state;
    state.m_pCreatedBars = &created;
    state.LoadState(kProfile);
    EXPECT_EQ(state.m_arrBarInfo.size(), 11u);
    state.SetState(second.frame);
    EXPECT_EQ(state.m_arrBarInfo.size(), 10u);  // the unknown one is dropped
    DockTestFrame::Idle();
  }
  // The bottom dock bar's list still names 777, so applying it also has to cope with a number that
  // leads to no bar.
  EXPECT_EQ(second.frame->GetControlBar(777), nullptr);
  auto* made = qobject_cast<TKControlBar*>(second.frame->GetControlBar(778));
  ASSERT_NE(made, nullptr);
  // Only the bar that was made is reported, not those the frame already had.
  EXPECT_EQ(created, std::vector<TKBarBase*>{made});
  EXPECT_EQ(made->GetWindowText(), "Made Again");
  EXPECT_EQ(made->GetExtendedStyle(), DWORD(TKCBRS_EX_COOLLOOK | TKCBRS_EX_GRIPPER));
  EXPECT_EQ(made->m_dwDockStyle, CBRS_ALIGN_ANY);
  ASSERT_NE(made->m_pDockContext, nullptr);
  EXPECT_EQ(made->m_pDockBar, second.Dock(AFX_IDW_DOCKBAR_BOTTOM));
  EXPECT_TRUE(made->IsVisible());
  // The saved horizontal height, from MRUHorzDockCY.
  EXPECT_EQ(made->m_szHorz.height(), 40);
  // The other bars are where they were saved.
  EXPECT_EQ(second.left->m_pDockBar, second.Dock(AFX_IDW_DOCKBAR_TOP));
  EXPECT_FALSE(second.bottom->IsVisible());
  EXPECT_TRUE(second.right->IsFloating());
}

TEST_F(TKDockStateTest, RemovedSectionsEndTheLayoutAndDamagedValuesLoadAsDefaults) {
  MemoryProfile profile;
  DockTestFrame f;
  Arrange(f);
  Save(f.frame);
  const std::string topA = Bar(4);
  // Far more records than exist: the load has to end at the first missing section instead of
  // trusting the number.
  TKWriteProfileInt(kProfile + "-Summary", "Bars", 1000000000);
  TKWriteProfileInt(topA, "MRUFloatCX", -20);
  TKWriteProfileInt(topA, "MRUHorzDockCX", 2000000000);
  TKWriteProfileInt(topA, "XPos", -2000000000);
  TKWriteProfileInt(topA, "MDIChild", 1);
  // Ten bytes are too few for a window placement.
  TKWriteProfileBinary(topA, "MDIChildWindowPlacement", std::vector<std::uint8_t>(10, 0x55));
  TKWriteProfileString(topA, "ClassName", std::string(5000, 'x'));
  // The largest int as the number of list entries; only entries that are really there may end up
  // in the list.
  TKWriteProfileInt(Bar(0), "Bars", 2147483647);
  TKWriteProfileString(Bar(0), "Bar#2", "102");  // not a number: left out
  TKWriteProfileString(Bar(5), "MRUVertDockCX", "not a number");
  {
    TKDockState state;
    state.LoadState(kProfile);
    ASSERT_EQ(state.m_arrBarInfo.size(), 9u);  // the count is far off: the sections decide
    const TKBarSavedInfo* a = state.m_arrBarInfo[4];
    // A negative size is raised to 0, and the oversized one below is cut to 32767. Positions may
    // be negative and are held between -32767 and 32767.
    EXPECT_EQ(a->m_szFloat.width(), 0);
    EXPECT_EQ(a->m_szHorz.width(), 32767);
    EXPECT_EQ(a->m_pointPos.x(), -32767);
    EXPECT_TRUE(a->m_bMDIChild);
    EXPECT_EQ(a->m_wpMDIChild.length, 0u);  // a truncated placement is left out
    // Saved as 0 101 102 0 104 0; without the entry stored as text, the others close up in their
    // order.
    EXPECT_EQ(state.m_arrBarInfo[0]->m_arrBarID, (std::vector<DWORD>{0, 101, 0, 104, 0}));
    // A text where a number belongs reads as the default, 0.
    EXPECT_EQ(state.m_arrBarInfo[5]->m_szVert.width(), 0);
  }
  // Leading digits count and the rest is dropped, so "250000xyz" gives 250000 / 1000000 = 0.25.
  // The result is held between 0 and 1, and a text without a number gives 0.
  const struct {
    const char* text;
    float share;
  } shares[] = {{"500000", 0.5f}, {"-3", 0.0f}, {"abc", 0.0f}, {"", 0.0f}, {"99999999999", 1.0f}, {"250000xyz", 0.25f}};
  for (const auto& c : shares) {
    TKWriteProfileString(topA, "PctWidth", c.text);
    TKDockState state;
    state.LoadState(kProfile);
    EXPECT_FLOAT_EQ(state.m_arrBarInfo[4]->m_fPctWidth, c.share) << c.text;
  }

  // A missing section ends the layout there.
  TKDeleteProfileSection(Bar(2));
  TKDockState state;
  state.LoadState(kProfile);
  EXPECT_EQ(state.m_arrBarInfo.size(), 2u);
  DockTestFrame second;
  // The top dock bar's list now names bars that have no record; applying the layout must still
  // succeed.
  EXPECT_TRUE(state.SetState(second.frame));
  // No summary: nothing to load, nothing changes.
  TKDeleteProfileSection(kProfile + "-Summary");
  const std::string before = Describe(second.frame);
  Load(second.frame);
  EXPECT_EQ(Describe(second.frame), before);
}

TEST_F(TKDockStateTest, ArchiveAndTreeFormsRoundTripAndACutArchiveFailsCleanly) {
  DockTestFrame first;
  Arrange(first);
  const std::string before = Describe(first.frame);
  TKDockState taken;
  taken.GetState(first.frame);
  taken.CompactBarLists();

  TKArchive out;
  // A default-made archive stores and one made from bytes loads, so the same Serialize serves both
  // ways.
  taken.Serialize(out);
  {
    DockTestFrame second;
    TKArchive in(out.Data());
    TKDockState state;
    state.Serialize(in);
    // Nothing left over means that reading took exactly what writing put in; a field missing on
    // one side would show here.
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(state.m_arrBarInfo.size(), taken.m_arrBarInfo.size());
    state.SetState(second.frame);
    EXPECT_EQ(Describe(second.frame), before);
  }
  // Tries each length from 0 up to one byte short of the whole. A cut at any point must raise the
  // archive's own exception and not pass as a shorter layout.
  for (std::size_t cut = 0; cut < out.Data().size(); ++cut) {
    TKArchive in(std::vector<std::uint8_t>(out.Data().begin(), out.Data().begin() + std::ptrdiff_t(cut)));
    TKDockState state;
    EXPECT_THROW(state.Serialize(in), TKArchiveException) << cut;
  }

  TKPersistentTreeNode root;
  root.Init("Frame", nullptr);
  TKDockState state;
  // The tree holds no saved layout yet, so the load answers FALSE.
  EXPECT_FALSE(state.LoadState(&root, &root));
  ASSERT_TRUE(taken.SaveState(&root, &root));
  TKPersistentTreeNode* saved = root.FindChild("DockState");
  ASSERT_NE(saved, nullptr);
  int bars = 0;
  saved->GetInt("Bars", &bars);
  EXPECT_EQ(bars, 9);
  // The nodes are numbered like the profile's records, so 6 is Bottom, the hidden bar, which is
  // why it has a Visible key.
  ASSERT_NE(saved->FindChild("Bar-6"), nullptr);
  EXPECT_TRUE(saved->FindChild("Bar-6")->HasKey("Visible"));
  {
    DockTestFrame second;
    ASSERT_TRUE(state.LoadState(&root, &root));
    state.SetState(second.frame);
    EXPECT_EQ(Describe(second.frame), before);
  }
  // Saved again over the same node after Bottom is shown: no key of the first layout remains.
  first.frame->ShowControlBar(first.bottom, true, false);
  TKDockState again;
  again.GetState(first.frame);
  again.CompactBarLists();
  ASSERT_TRUE(again.SaveState(&root, &root));
  // Bottom is visible now, so nothing writes the key again; it can be gone only if the save
  // cleared the old node first.
  EXPECT_FALSE(root.FindChild("DockState")->FindChild("Bar-6")->HasKey("Visible"));
  // Absent bar nodes are skipped.
  root.FindChild("DockState")->DeleteChild("Bar-2");
  ASSERT_TRUE(state.LoadState(&root, &root));
  // Unlike in the profile, a gap does not end the load: 8 of the 9 records remain. The same state
  // object held nine before, so a load also replaces its records and does not add to them.
  EXPECT_EQ(state.m_arrBarInfo.size(), 8u);
}

// A bar kind of a manager: the manager names its type, gives it an extension that saves the
// bar's title beside the record, and makes the bar again for a saved record.
constexpr UINT kTitledType = TKBARTYPE_CUSTOMTOOLBAR;

struct TitleInfoEx : TKControlBarInfoEx {
  std::string title;
  // One method for both directions: what is stored and what is read must stay the same fields in
  // the same order, or what follows in the archive is read wrongly.
  void Serialize(TKArchive& ar, TKDockState*) override {
    if (ar.IsStoring())
      ar << title;
    else
      ar >> title;
  }
  BOOL LoadFromProfile(const std::string& section, TKDockState*) override {
    // A record without the key gives an empty title and still counts as loaded.
    title = TKGetProfileString(section, "Title", "");
    return TRUE;
  }
  BOOL SaveToProfile(const std::string& section) override { return TKWriteProfileString(section, "Title", title); }
};

struct TitledBar : TKControlBar {
  void GetBarInfoEx(TKControlBarInfoEx* ex) override {
    // An extension of another kind fails the cast and is left alone.
    if (auto* t = dynamic_cast<TitleInfoEx*>(ex)) t->title = GetWindowText().toStdString();
  }
  void SetBarInfoEx(TKControlBarInfoEx* ex, TKFrameBase*) override {
    if (auto* t = dynamic_cast<TitleInfoEx*>(ex)) SetWindowText(QString::fromStdString(t->title));
  }
};

struct TitledManager : TKControlBarManager {
  using TKControlBarManager::TKControlBarManager;
  // Type 0 marks a bar that is not of this manager's kind; CreateBarInfoEx then gives it no
  // extension.
  UINT GetBarTypeID(TKControlBar* bar) override { return dynamic_cast<TitledBar*>(bar) ? kTitledType : 0; }
  TKControlBarInfoEx* CreateBarInfoEx(UINT type) override { return type == kTitledType ? new TitleInfoEx : nullptr; }
  TKControlBar* CreateControlBar(TKBarSavedInfo* info) override {
    // Null says that this manager does not make bars of that type.
    if (info->m_nTypeID != kTitledType) return nullptr;
    auto* bar = new TitledBar;
    bar->m_pBarManager = this;
    // The number comes from the record, so that the dock bar lists find the new bar. The title is
    // left empty here, because SetBarInfoEx sets the saved one.
    bar->Create(m_pFrame, QString(), info->m_dwStyle, info->m_dwExStyle, info->m_nBarID);
    bar->EnableDocking(CBRS_ALIGN_ANY);
    return bar;
  }
};

TEST_F(TKDockStateTest, TheManagersKindsSaveTheirOwnKeysAndAreMadeAgainByTheManager) {
  DockTestFrame first;
  TitledManager manager(first.frame);
  auto* tools = new TitledBar;
  // Set before the bar is created and the state is taken; the manager is asked for the type and
  // extension of its own bars.
  tools->m_pBarManager = &manager;
  tools->Create(first.frame, "Tools", WS_VISIBLE | CBRS_ALIGN_TOP, TKCBRS_EX_COOLLOOK, 0xE820);
  tools->EnableDocking(CBRS_ALIGN_ANY);
  first.DockBeside(first.topB, tools);
  {
    TKDockState state(&manager);
    state.GetState(first.frame);
    state.CompactBarLists();
    state.SaveState(kProfile);
  }
  std::string section;
  // Which record the bar gets is not fixed, so the sections are walked until the one with its
  // number is found.
  for (int i = 0; TKProfileSectionExists(Bar(i)); ++i)
    if (TKGetProfileInt(Bar(i), "BarID", 0) == 0xE820) section = Bar(i);
  ASSERT_FALSE(section.empty());
  const auto values = Section(section);
  EXPECT_EQ(Value(values, "TypeID"), std::to_string(kTitledType));
  // The extension's keys follow the record's in the same section.
  EXPECT_EQ(Keys(values).back(), "Title");
  EXPECT_EQ(Value(values, "Title"), "\"Tools\"");

  DockTestFrame second;
  // A manager tied to the second frame, so that the bar is made there and not in the first.
  TitledManager secondManager(second.frame);
  TKDockState state(&secondManager);
  state.LoadState(kProfile);
  state.SetState(second.frame);
  DockTestFrame::Idle();
  auto* made = dynamic_cast<TitledBar*>(second.frame->GetControlBar(0xE820));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetWindowText(), "Tools");
  EXPECT_EQ(made->m_pDockBar, second.Dock(AFX_IDW_DOCKBAR_TOP));
  // The bar must sit directly behind Top B in the list, as it was docked, and not merely somewhere
  // in the same dock bar.
  EXPECT_EQ(made->m_pDockBar->FindBar(made), made->m_pDockBar->FindBar(second.topB) + 1);

  // The archive carries the extension too.
  TKDockState taken(&manager);
  taken.GetState(first.frame);
  TKArchive out;
  taken.Serialize(out);
  TKArchive in(out.Data());
  // Loading needs a manager that knows the type, since CreateBarInfoEx supplies the object the
  // title is read into.
  TKDockState back(&secondManager);
  back.Serialize(in);
  EXPECT_EQ(in.Remaining(), 0u);
  const auto it = std::find_if(back.m_arrBarInfo.begin(), back.m_arrBarInfo.end(),
                               [](const TKBarSavedInfo* i) { return i->m_nBarID == 0xE820; });
  ASSERT_NE(it, back.m_arrBarInfo.end());
  ASSERT_NE(dynamic_cast<TitleInfoEx*>((*it)->m_pBarInfoEx), nullptr);
  EXPECT_EQ(dynamic_cast<TitleInfoEx*>((*it)->m_pBarInfoEx)->title, "Tools");
}

// Random damage to the saved values of a layout, then load and apply it: whatever the profile
// holds, loading takes what it can and nothing breaks.
TEST_F(TKDockStateTest, FuzzedProfileValuesLoadWithoutHarm) {
  // In memory because the test rewrites the profile hundreds of times and resets it by a plain
  // assignment.
  MemoryProfile profile;
  {
    DockTestFrame f;
    Arrange(f);
    Save(f.frame);
  }
  // A copy of the undamaged sections, taken once the frame that saved them is gone.
  const auto pristine = profile.sections;

  const std::vector<std::string> keys = {
      "BarID", "Visible", "Horz", "Floating", "XPos", "YPos", "MRUWidth", "Docking", "MRUDockID",
      "MRUDockLeftPos", "MRUDockTopPos", "MRUDockRightPos", "MRUDockBottomPos", "MRUFloatStyle",
      "MRUFloatXPos", "MRUFloatYPos", "Bars", "Bar#0", "Bar#1", "Bar#2", "Bar#3", "Bar#4", "Bar#7",
      "Style", "ExStyle", "PrevFloating", "MDIChild", "MDIChildWindowPlacement", "PctWidth",
      "MRUFloatCX", "MRUFloatCY", "MRUHorzDockCX", "MRUHorzDockCY", "MRUVertDockCX", "MRUVertDockCY",
      "MRUDockingState", "DockingStyle", "TypeID", "ClassName", "WindowName", "ResourceID",
      "ScreenCX", "ScreenCY"};
  // Numbers likely to matter: flags, bars that exist, their placeholder forms with 0x10000 added,
  // dock bar numbers, and the ends of the 16-bit and 32-bit ranges.
  const std::vector<int> ints = {0, 1, -1, 2, 3, 101, 102, 105, 0x10000 + 101, 0x10000 + 105, int(AFX_IDW_DOCKBAR_TOP),
                                 int(AFX_IDW_DOCKBAR_FLOAT), 0xE801, 32767, -32768, INT_MAX, INT_MIN, 0x7FFF0000,
                                 int(CBRS_ALIGN_ANY), -1000000};
  // Names of toolkit classes, to be tried as class names, and numbers as text, among them
  // 2147483648, which is one more than an int holds.
  const std::vector<std::string> texts = {"", "TKControlBar", "TKDialogBar", "TKDockBar", "TKWnd", "TKDockState",
                                          "TKObject", "-1", "1000000", "2147483648", std::string(300, '9')};
  // A fixed seed makes each run do the same damage, so a failure can be repeated.
  std::mt19937 rng(20261212);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&rng](std::size_t n) { return std::size_t(rng() % n); };
  constexpr int kIterations = 200;
  DockTestFrame* frame = nullptr;
  for (int it = 0; it < kIterations; ++it) {
    // A fresh frame now and then, so that damage also meets a frame that earlier damage changed.
    if (it % 50 == 0) {
      // Happens at rounds 0, 50, 100 and 150. The first time the pointer is null, and deleting
      // null does nothing.
      delete frame;
      frame = new DockTestFrame;
    }
    // The profile starts undamaged in each round, so damage builds up only in the frame.
    profile.sections = pristine;
    const int changes = 1 + int(pick(4));
    for (int c = 0; c < changes; ++c) {
      // Runs from -1 to 9. Writing to 9 makes a section that the saved layout does not have.
      const int sectionIndex = int(pick(11)) - 1;  // -1: the summary; 9: a section past the end
      const std::string section = sectionIndex < 0 ? kProfile + "-Summary" : Bar(sectionIndex);
      const std::string& key = keys[pick(keys.size())];
      switch (pick(6)) {
        case 0:
          TKWriteProfileInt(section, key, ints[pick(ints.size())]);
          break;
        case 1:
          TKWriteProfileInt(section, key, int(rng()));
          break;
        case 2:
          TKWriteProfileString(section, key, texts[pick(texts.size())]);
          break;
        case 3: {
          // Between 0 and 59 bytes, so blocks come empty, too short or of a size no value has.
          std::vector<std::uint8_t> bytes(pick(60));
          for (auto& b : bytes) b = std::uint8_t(rng());
          TKWriteProfileBinary(section, key, bytes);
          break;
        }
        case 4:
          TKDeleteProfileEntry(section, key);
          break;
        default:
          TKDeleteProfileSection(section);
          break;
      }
    }
    std::vector<TKBarBase*> created;
    Load(frame->frame, &created);
    // Laying the frame out puts the loaded sizes and positions to use, where bad values would do
    // their harm.
    frame->frame->RecalcLayout();
    // What was applied can be taken again.
    TKDockState again;
    ASSERT_TRUE(again.GetState(frame->frame));
  }
  delete frame;
}

}  // namespace

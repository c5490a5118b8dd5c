// The saved form of a toolbar: title and buttons in the profile, an archive and a tree node.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include "uikit/bars/TKArchive.h"
#include "uikit/bars/TKPersistentTreeNode.h"
#include "uikit/bars/TKProfile.h"
#include "uikit/toolbars/TKCustomToolBarInfoEx.h"
#include "uikit/toolbars/ToolBarTestFrame.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each one gets its own empty directory
// and no profile entry carries over from one test to the next.
class TKCustomToolBarInfoExTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    setenv("HALD_REGISTRY_USER_DIR", m_dir.path().toLocal8Bit().constData(), 1);
  }
  // Runs before m_dir is destroyed and its directory removed, so the variable never names a
  // deleted directory.
  void TearDown() override { unsetenv("HALD_REGISTRY_USER_DIR"); }
  QTemporaryDir m_dir;
};

std::vector<UINT> Ids(TKCustomToolBar* bar) {
  std::vector<UINT> ids;
  for (int i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetItemID(i));
  return ids;
}

}  // namespace

TEST_F(TKCustomToolBarInfoExTest, TheProfileKeepsTheTitleAndThePackedButtons) {
  ToolBarFixture f;
  TKCustomToolBar* bar = f.Docked(0xE800, {32775, 0, 32809});
  bar->SetWindowText("Standard");
  TKCustomToolBarInfoEx info;
  bar->GetBarInfoEx(&info);
  ASSERT_TRUE(info.SaveToProfile("Layout-Bar0"));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(TKGetProfileBinary("Layout-Bar0", "Buttons", bytes));
  // Three records of five bytes, each with its ID low byte first: 32775 is 0x8007 and gives 07 80,
  // the separator is all zeros, 32809 is 0x8029 and gives 29 80.
  const std::vector<std::uint8_t> want = {0x07, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x29, 0x80, 0, 0, 0};
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(TKGetProfileString("Layout-Bar0", "Title"), "Standard");

  TKCustomToolBar* other = f.Docked(0xE801, {57689});
  TKCustomToolBarInfoEx back;
  ASSERT_TRUE(back.LoadFromProfile("Layout-Bar0", nullptr));
  other->SetBarInfoEx(&back, f.frame);
  EXPECT_EQ(Ids(other), (std::vector<UINT>{32775, 0, 32809}));
  EXPECT_EQ(other->GetWindowText(), "Standard");

  // An empty title is not written; a value cut inside its last record gives the whole ones.
  TKCustomToolBarInfoEx untitled;
  untitled.m_buttons = info.m_buttons;
  untitled.SaveToProfile("Layout-Bar1");
  EXPECT_EQ(TKGetProfileString("Layout-Bar1", "Title", "none"), "none");
  // 13 bytes are two whole records and three bytes of the third, so 32809 is lost.
  bytes.resize(13);
  TKWriteProfileBinary("Layout-Bar1", "Buttons", bytes);
  ASSERT_TRUE(back.LoadFromProfile("Layout-Bar1", nullptr));
  EXPECT_EQ(back.m_buttons, (std::vector<TKButtonRecord>{{32775, {}}, {0, {}}}));
  // No value: an empty bar.
  ASSERT_TRUE(back.LoadFromProfile("Layout-Bar7", nullptr));
  // back still held two buttons from the load before, so this also shows that loading replaces the
  // old list.
  EXPECT_TRUE(back.m_buttons.empty());
}

TEST_F(TKCustomToolBarInfoExTest, TheArchiveAndTheTreeKeepTheSameAndACutArchiveFails) {
  TKCustomToolBarInfoEx info;
  info.m_strTitle = "Mine";
  // The last record carries two extra bytes, so the variable part of a record has to survive both
  // forms too.
  info.m_buttons = {{32775, {}}, {0, {}}, {32809, {1, 2}}};
  TKArchive out;
  info.Serialize(out, nullptr);
  // An archive built from bytes reads and a default one writes; the same Serialize call serves
  // both directions.
  TKArchive in(out.Data());
  TKCustomToolBarInfoEx back;
  back.Serialize(in, nullptr);
  EXPECT_EQ(back.m_strTitle, "Mine");
  EXPECT_EQ(back.m_buttons, info.m_buttons);

  std::vector<std::uint8_t> cut = out.Data();
  // One missing byte must end in an exception, not in a shortened button list.
  cut.resize(cut.size() - 1);
  TKArchive shortIn(cut);
  EXPECT_THROW(back.Serialize(shortIn, nullptr), TKArchiveException);

  TKPersistentTreeNode root;
  root.Init("Bar0", nullptr);
  ASSERT_TRUE(info.SaveToTree(&root, &root));
  ASSERT_NE(root.FindChild("ToolBarInfoEx"), nullptr);
  TKCustomToolBarInfoEx fromTree;
  ASSERT_TRUE(fromTree.LoadFromTree(&root));
  EXPECT_EQ(fromTree.m_strTitle, "Mine");
  EXPECT_EQ(fromTree.m_buttons, info.m_buttons);
}

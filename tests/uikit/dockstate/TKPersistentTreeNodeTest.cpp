// The tree node: result codes, typed values, binary values in pieces, and the walks.
#include <gtest/gtest.h>

#include <map>

#include "uikit/bars/TKPersistentTreeNode.h"

namespace {

// Byte i is i * 7 + seed cut to eight bits: with seed 0 the run is 0, 7, 14 and so on, and i = 37
// gives 259, stored as 3. As 7 is odd, no value repeats within 256 bytes, so a lost, doubled or
// swapped piece shows up when the values are compared.
std::vector<BYTE> Bytes(int n, int seed = 0) {
  std::vector<BYTE> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = BYTE(i * 7 + seed);
  return v;
}

TEST(TKPersistentTreeNode, CodesForUninitialisedNodesEmptyKeysAndExistingKeys) {
  TKPersistentTreeNode loose;
  EXPECT_EQ(loose.SetString("k", "v"), TKPTN_NOT_INITIALISED);
  // The codes are bit flags, and one call can report several faults at once, so a caller has to
  // test bits rather than compare with a single code.
  EXPECT_EQ(loose.SetString("", "v"), TKPTN_NOT_INITIALISED | TKPTN_EMPTY_KEY);  // 0xA
  // The node's own state is reported here and the null child is not; the same call on an
  // initialised node below gives TKPTN_BAD_NAME.
  EXPECT_EQ(loose.AddChild(nullptr), TKPTN_NOT_INITIALISED);

  TKPersistentTreeNode root;
  // A refused name leaves the node uninitialised, which is why the Init that follows can still
  // succeed.
  EXPECT_EQ(root.Init("", nullptr), TKPTN_BAD_NAME);
  ASSERT_EQ(root.Init("Root", nullptr), 0u);
  EXPECT_EQ(root.Init("Root", nullptr), TKPTN_ALREADY_INITIALISED);
  EXPECT_EQ(root.AddChild(nullptr), TKPTN_BAD_NAME);

  ASSERT_EQ(root.SetString("Key", "old"), 0u);
  // With the overwrite argument FALSE the stored value must survive, so "old" is read back before
  // the overwrite is allowed.
  EXPECT_EQ(root.SetString("Key", "new", FALSE), TKPTN_KEY_EXISTS);
  std::string v;
  EXPECT_EQ(root.GetString("Key", v), 0u);
  EXPECT_EQ(v, "old");
  EXPECT_EQ(root.SetString("Key", "new", TRUE), 0u);
  root.GetString("Key", v);
  EXPECT_EQ(v, "new");
  EXPECT_EQ(root.Keys(), std::vector<std::string>{"Key"});
  // A missing key still writes the output: v held "new" and must now hold the default.
  EXPECT_EQ(root.GetString("Absent", v, "dflt"), TKPTN_KEY_NOT_FOUND);
  EXPECT_EQ(v, "dflt");
}

TEST(TKPersistentTreeNode, TypedValuesReadAsTheStandardConversionsDo) {
  TKPersistentTreeNode root;
  root.Init("Root", nullptr);
  root.SetInt("I", -42);
  // Leading blanks are skipped and reading stops at the first character that is no digit, so this
  // gives 17.
  root.SetString("Junk", "  17abc");
  root.SetString("Huge", "99999999999999999999");
  int i = 0;
  EXPECT_EQ(root.GetInt("I", &i, 5), 0u);
  EXPECT_EQ(i, -42);
  root.GetInt("Junk", &i);
  EXPECT_EQ(i, 17);
  root.GetInt("Huge", &i);
  // Twenty nines do not fit an int; the value is clamped, not wrapped.
  EXPECT_EQ(i, INT_MAX);
  EXPECT_EQ(root.GetInt("None", &i, 5), TKPTN_KEY_NOT_FOUND);
  EXPECT_EQ(i, 5);
  DWORD d = 0;
  root.GetDWord("I", &d);
  // The stored text is "-42" and the unsigned read wraps it modulo 2^32, to 4294967254.
  EXPECT_EQ(d, DWORD(-42));

  const struct {
    const char* text;
    BOOL expected;
  } bools[] = {{"true", TRUE}, {"True", TRUE}, {"TRUE", TRUE}, {"yes", FALSE}, {"1", FALSE}, {"", FALSE}};
  for (const auto& c : bools) {
    root.SetString("B", c.text);
    // 2 is neither TRUE nor FALSE, so a GetBool that left its output alone would fail every row.
    BOOL b = 2;
    root.GetBool("B", &b);
    EXPECT_EQ(b, c.expected) << c.text;
  }
  root.SetBool("B", TRUE);
  std::string s;
  root.GetString("B", s);
  EXPECT_EQ(s, "True");
}

TEST(TKPersistentTreeNode, BinaryValuesAreLettersByNibbleAndLongOnesGoInPieces) {
  TKPersistentTreeNode root;
  root.Init("Root", nullptr);
  const BYTE three[] = {0x00, 0xFF, 0x1A};
  ASSERT_EQ(root.SetBinary("K", three, 3), 0u);
  std::string text;
  root.GetString("K", text);
  // Each byte becomes two letters from A (0) to P (15), low nibble first: 0x1A gives K for 10,
  // then B for 1.
  EXPECT_EQ(text, "AAPPKB");
  std::vector<BYTE> back;
  ASSERT_EQ(root.GetBinary("K", &back), 0u);
  EXPECT_EQ(back, std::vector<BYTE>(three, three + 3));

  const std::vector<BYTE> big = Bytes(200);
  ASSERT_EQ(root.SetBinary("L", big.data(), int(big.size())), 0u);
  int count = 0;
  root.GetInt("L_BinCount", &count);
  // 200 bytes make 400 letters, and a piece holds at most 250, hence pieces of 250 and 150.
  EXPECT_EQ(count, 2);
  std::string p0, p1;
  root.GetString("L_BinVal0", p0);
  root.GetString("L_BinVal1", p1);
  EXPECT_EQ(p0.size(), 250u);
  EXPECT_EQ(p1.size(), 150u);
  // A value in pieces has no entry under its plain key, so HasKey on that key does not tell
  // whether the value exists.
  EXPECT_FALSE(root.HasKey("L"));
  ASSERT_EQ(root.GetBinary("L", &back), 0u);
  EXPECT_EQ(back, big);

  EXPECT_EQ(root.SetBinary("N", nullptr, 3), TKPTN_NULL_DATA);
  EXPECT_EQ(root.SetBinary("N", three, -1), TKPTN_CANNOT_ENCODE);
  // Though "L" itself is absent, its pieces count as an existing value when overwriting is off.
  EXPECT_EQ(root.SetBinary("L", three, 3, FALSE), TKPTN_KEY_EXISTS);
  EXPECT_EQ(root.GetBinary("N", &back), TKPTN_KEY_NOT_FOUND);
  // Both the odd length and the letters Q and Z, which lie past P, make this text undecodable.
  root.SetString("Bad", "AQZ");
  EXPECT_EQ(root.GetBinary("Bad", &back), TKPTN_FAILURE);
  EXPECT_TRUE(back.empty());
}

TEST(TKPersistentTreeNode, ABinaryValueRewrittenShorterLeavesNoOldPieces) {
  TKPersistentTreeNode root;
  root.Init("Root", nullptr);
  const std::vector<BYTE> big = Bytes(400, 3);  // 800 characters: four pieces
  root.SetBinary("K", big.data(), int(big.size()));
  const std::vector<BYTE> mid = Bytes(130, 9);  // two pieces
  root.SetBinary("K", mid.data(), int(mid.size()));
  EXPECT_FALSE(root.HasKey("K_BinVal2"));
  EXPECT_FALSE(root.HasKey("K_BinVal3"));
  std::vector<BYTE> back;
  ASSERT_EQ(root.GetBinary("K", &back), 0u);
  EXPECT_EQ(back, mid);

  const std::vector<BYTE> small = Bytes(10, 1);
  // Ten bytes are 20 letters and go under the plain key, so the count and both pieces have to
  // disappear.
  root.SetBinary("K", small.data(), int(small.size()));
  EXPECT_EQ(root.Keys(), std::vector<std::string>{"K"});
  ASSERT_EQ(root.GetBinary("K", &back), 0u);
  EXPECT_EQ(back, small);
}

TEST(TKPersistentTreeNode, AMissingPieceFailsTheRead) {
  TKPersistentTreeNode root;
  root.Init("Root", nullptr);
  const std::vector<BYTE> big = Bytes(300);  // three pieces
  root.SetBinary("K", big.data(), int(big.size()));
  root.RemoveKey("K_BinVal1");
  // Filled beforehand, so the check for empty proves that a failed read clears the output and does
  // not leave old bytes or the first piece in it.
  std::vector<BYTE> back{1, 2, 3};
  EXPECT_NE(root.GetBinary("K", &back), 0u);
  EXPECT_TRUE(back.empty());
}

// A piece count damaged in the store (huge, negative, or no number) is not walked up to: the
// pieces there are are read or cleared, and a rewritten value leaves none behind.
TEST(TKPersistentTreeNode, ADamagedPieceCountIsNotWalkedUpTo) {
  for (const char* count : {"2147483647", "-7", "many"}) {
    SCOPED_TRACE(count);
    TKPersistentTreeNode root;
    root.Init("Root", nullptr);
    const std::vector<BYTE> big = Bytes(300);  // three pieces
    root.SetBinary("K", big.data(), int(big.size()));
    root.SetString("K_BinCount", count, TRUE);
    std::vector<BYTE> back;
    EXPECT_NE(root.GetBinary("K", &back), 0u);
    EXPECT_TRUE(back.empty());
    const std::vector<BYTE> small = Bytes(10, 1);
    // The rewrite cannot learn from the damaged count how many pieces to remove, yet all three
    // must go.
    EXPECT_EQ(root.SetBinary("K", small.data(), int(small.size())), 0u);
    EXPECT_EQ(root.Keys(), std::vector<std::string>{"K"});
    ASSERT_EQ(root.GetBinary("K", &back), 0u);
    EXPECT_EQ(back, small);
  }
}

// A store of nodes by path, for the walks.
struct MemoryStore : TKTreeWriter, TKTreeReader {
  struct Node {
    // keys and values run in parallel: values[i] belongs to keys[i].
    std::vector<std::string> children, keys, values;
  };
  std::map<TKTreePath, Node> nodes;
  // Starting a node replaces what was stored at its path, so a second save does not append to old
  // keys.
  void BeginNode(const TKTreePath& path) override { nodes[path] = {}; }
  void WriteValue(const TKTreePath& path, const std::string& key, const std::string& value) override {
    nodes[path].keys.push_back(key);
    nodes[path].values.push_back(value);
  }
  void EndNode(const TKTreePath& path, const std::vector<std::string>& children) override {
    nodes[path].children = children;
  }
  BOOL ReadNode(const TKTreePath& path, std::vector<std::string>& children, std::vector<std::string>& keys,
                std::vector<std::string>& values) override {
    // Looked up with find, because operator[] would create the missing node and hide the failure.
    auto it = nodes.find(path);
    if (it == nodes.end()) return FALSE;
    children = it->second.children;
    keys = it->second.keys;
    values = it->second.values;
    return TRUE;
  }
};

TEST(TKPersistentTreeNode, ChildrenAreUniqueByNameAndTheTreeSavesAndLoadsWhole) {
  TKPersistentTreeNode root;
  root.Init("Root", nullptr);
  TKPersistentTreeNode* a = root.CreateChild("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(root.CreateChild("A"), nullptr);
  EXPECT_EQ(root.CreateChild(""), nullptr);
  EXPECT_EQ(root.FindChild("A"), a);
  EXPECT_EQ(root.FindChild(""), nullptr);
  TKPersistentTreeNode* b = a->CreateChild("B");
  // A path runs from the node up to the root, leaf name first.
  EXPECT_EQ(b->GetPath(), (TKTreePath{"B", "A", "Root"}));
  a->SetInt("x", 1);
  b->SetString("y", "two");
  const BYTE data[] = {1, 2, 3};
  b->SetBinary("z", data, 3);

  MemoryStore store;
  EXPECT_FALSE(TKPersistentTreeNode().Save(&store));
  ASSERT_TRUE(root.Save(&store));
  // Root, A and B; a node written by the refused Save above under some other path would make a
  // fourth.
  EXPECT_EQ(store.nodes.size(), 3u);
  EXPECT_EQ(store.nodes[{"Root"}].children, std::vector<std::string>{"A"});

  TKPersistentTreeNode copy;
  // The name must match the saved root's, since the path is what the store is searched by;
  // "Elsewhere" below fails for that reason.
  copy.Init("Root", nullptr);
  ASSERT_TRUE(copy.Load(&store));
  TKPersistentTreeNode* cb = copy.FindChild("A") ? copy.FindChild("A")->FindChild("B") : nullptr;
  ASSERT_NE(cb, nullptr);
  std::vector<BYTE> back;
  ASSERT_EQ(cb->GetBinary("z", &back), 0u);
  EXPECT_EQ(back, std::vector<BYTE>(data, data + 3));
  TKPersistentTreeNode other;
  other.Init("Elsewhere", nullptr);
  EXPECT_FALSE(other.Load(&store));
}

}  // namespace

#pragma once
// TKPersistentTreeNode: an in-memory tree of named nodes, each holding named text values, with
// typed accessors over the texts (integers, booleans, binary blocks) and a walk that hands the
// whole tree to a writer or fills it from a reader. The stores behind writers and readers belong
// to the host program; saved layouts and toolbars keep their data in such trees.
//
// Binary blocks are kept as text, two capital letters a byte (low nibble first, 'A' + nibble). A
// text longer than 250 characters is kept in pieces of 250 under "<key>_BinVal<n>" with their
// number under "<key>_BinCount"; a shorter one under the key itself.
//
// Operations answer a code: 0 success, else the bits below (they combine).
#include <memory>
#include <string>
#include <vector>

#include "uikit/wnd/TKWnd.h"

constexpr UINT TKPTN_ALREADY_INITIALISED = 0x1;
constexpr UINT TKPTN_NOT_INITIALISED = 0x2;
constexpr UINT TKPTN_BAD_NAME = 0x4;         // empty name or null child
constexpr UINT TKPTN_EMPTY_KEY = 0x8;
constexpr UINT TKPTN_KEY_EXISTS = 0x10;      // and overwriting was not asked
constexpr UINT TKPTN_CHILD_EXISTS = 0x20;
constexpr UINT TKPTN_KEY_NOT_FOUND = 0x40;
constexpr UINT TKPTN_NULL_DATA = 0x80;
constexpr UINT TKPTN_CANNOT_ENCODE = 0x100;
constexpr UINT TKPTN_FAILURE = 0xFFFF;

// A node's path: its name, its parent's, and so on to the root.
using TKTreePath = std::vector<std::string>;

class TKTreeWriter {
 public:
  virtual ~TKTreeWriter() = default;
  virtual void BeginNode(const TKTreePath& path) = 0;
  virtual void WriteValue(const TKTreePath& path, const std::string& key, const std::string& value) = 0;
  virtual void EndNode(const TKTreePath& path, const std::vector<std::string>& children) = 0;
};

class TKTreeReader {
 public:
  virtual ~TKTreeReader() = default;
  // Fills the children's names and the node's keys and values (same length); FALSE on failure.
  virtual BOOL ReadNode(const TKTreePath& path, std::vector<std::string>& children,
                        std::vector<std::string>& keys, std::vector<std::string>& values) = 0;
};

class TKPersistentTreeNode : public TKObject {
  TK_DECLARE_DYNCREATE(TKPersistentTreeNode)

 public:
  TKPersistentTreeNode();
  ~TKPersistentTreeNode() override;

  virtual UINT Init(const std::string& name, TKPersistentTreeNode* parent);
  virtual UINT SetInt(const std::string& key, int value, BOOL overwrite = TRUE);
  virtual UINT SetString(const std::string& key, const std::string& value, BOOL overwrite = TRUE);
  virtual UINT SetBool(const std::string& key, BOOL value, BOOL overwrite = TRUE);
  virtual UINT SetBinary(const std::string& key, const BYTE* data, int length, BOOL overwrite = TRUE);
  virtual UINT GetString(const std::string& key, std::string& out, const std::string& defaultValue = {}) const;
  virtual UINT GetInt(const std::string& key, int* out, int defaultValue = 0) const;
  virtual UINT GetUInt(const std::string& key, UINT* out, UINT defaultValue = 0) const;
  virtual UINT GetLong(const std::string& key, long* out, long defaultValue = 0) const;
  virtual UINT GetDWord(const std::string& key, DWORD* out, DWORD defaultValue = 0) const;
  virtual UINT GetBool(const std::string& key, BOOL* out, BOOL defaultValue = FALSE) const;
  // `data` gets the decoded bytes (emptied first).
  virtual UINT GetBinary(const std::string& key, std::vector<BYTE>* data) const;
  virtual BOOL Save(TKTreeWriter* writer) const;
  virtual BOOL Load(TKTreeReader* reader);
  virtual UINT AddChild(TKPersistentTreeNode* node);

  // A new node of `cls` (this class when null) kept by this node and initialised under `parent`
  // (this node when null); null when it cannot be initialised.
  TKPersistentTreeNode* CreateChild(const std::string& name, TKPersistentTreeNode* parent = nullptr,
                                    const TKRuntimeClass* cls = nullptr);
  TKPersistentTreeNode* FindChild(const std::string& name) const;
  // Takes the named child and its subtree out of the tree (deleting what this node owns).
  BOOL DeleteChild(const std::string& name);
  // Takes a key away (no code when it is absent).
  void RemoveKey(const std::string& key);
  const std::string& GetName() const { return m_name; }
  TKPersistentTreeNode* GetParent() const { return m_pParent; }
  bool IsInitialised() const { return m_bInitialised; }
  TKTreePath GetPath() const;
  const std::vector<TKPersistentTreeNode*>& Children() const { return m_children; }
  // Keys in the order they were first set.
  std::vector<std::string> Keys() const;
  bool HasKey(const std::string& key) const { return Find(key) != nullptr; }

  // The text form of a binary block and back (false for a text that is not one).
  static std::string EncodeBinary(const BYTE* data, std::size_t length);
  static bool DecodeBinary(const std::string& text, std::vector<BYTE>& data);

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  const Entry* Find(const std::string& key) const;
  std::string m_name;
  TKPersistentTreeNode* m_pParent = nullptr;
  std::vector<std::unique_ptr<TKPersistentTreeNode>> m_owned;
  std::vector<TKPersistentTreeNode*> m_children;
  std::vector<Entry> m_values;
  BOOL m_bInitialised = FALSE;
};

/*
 * Keeps named text values and child nodes in memory, turning typed values into text when set and
 * parsing them when read. The typed setters end in SetString and the typed getters start from
 * GetString, so storage has one form. A node must pass Init before it takes values or children or
 * can be walked. Membership in the tree (m_children, m_pParent) is separate from ownership
 * (m_owned), and the order of unlinking and deleting depends on that. Save and Load handle one
 * node by its path, then descend into its children.
 */
#include "uikit/bars/TKPersistentTreeNode.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

TK_IMPLEMENT_DYNCREATE(TKPersistentTreeNode, TKObject)

namespace {

// Counted in characters of encoded text: 125 bytes just fit, while 126 bytes give 252 characters
// and so two pieces, of 250 and 2.
constexpr std::size_t kPieceLength = 250;
const char* const kBinCount = "_BinCount";
const char* const kBinVal = "_BinVal";

// Pieces count from 0: key "Pos" and n = 1 give "Pos_BinVal1".
std::string PieceKey(const std::string& key, int n) { return key + kBinVal + std::to_string(n); }

// The standard decimal conversion: leading blanks, a sign, digits; stops at the first other
// character. Values beyond the type's range saturate instead of overflowing.
long long ParseDecimal(const std::string& s, long long lo, long long hi) {
  // Text without digits gives 0, and "12px" gives 12.
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The cap after each digit keeps the next multiplication far inside 64 bits, however long the
    // text. It lies well above INT_MAX, so the final clamp still saturates.
    v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 40);
  }
  if (negative) v = -v;
  // The sign is applied before the clamp, so "-3000000000" ends at INT_MIN.
  return std::clamp(v, lo, hi);
}

}  // namespace

TKPersistentTreeNode::TKPersistentTreeNode() = default;

TKPersistentTreeNode::~TKPersistentTreeNode() {
  // Children that outlive this node (kept by another) lose their parent; this node leaves its own.
  for (TKPersistentTreeNode* child : m_children)
    if (child->m_pParent == this) child->m_pParent = nullptr;
  // The parent holds a plain pointer to this node, which would dangle if it stayed in the list.
  if (m_pParent) {
    auto& siblings = m_pParent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // Owned children go last, with their links to this node already cut, so their destructors leave
  // m_children alone. One created under another parent still has its link and removes itself
  // there.
  m_owned.clear();
}

UINT TKPersistentTreeNode::Init(const std::string& name, TKPersistentTreeNode* parent) {
  if (m_bInitialised) return TKPTN_ALREADY_INITIALISED;
  if (name.empty()) return TKPTN_BAD_NAME;
  m_name = name;
  m_pParent = parent;
  if (parent) {
    // AddChild compares names, so m_name must be set before this call. On failure the parent link
    // is undone and the node stays uninitialised, so Init can be tried again.
    const UINT rc = parent->AddChild(this);
    if (rc != 0) {
      m_pParent = nullptr;
      return rc == TKPTN_CHILD_EXISTS ? TKPTN_CHILD_EXISTS : TKPTN_FAILURE;
    }
  }
  m_bInitialised = TRUE;
  return 0;
}

// Only lists the node: Init has set its parent pointer beforehand, and ownership stays with
// whoever holds it.
UINT TKPersistentTreeNode::AddChild(TKPersistentTreeNode* node) {
  if (!m_bInitialised) return TKPTN_NOT_INITIALISED;
  if (!node) return TKPTN_BAD_NAME;
  if (FindChild(node->m_name)) return TKPTN_CHILD_EXISTS;
  m_children.push_back(node);
  return 0;
}

TKPersistentTreeNode* TKPersistentTreeNode::CreateChild(const std::string& name, TKPersistentTreeNode* parent,
                                                        const TKRuntimeClass* cls) {
  if (!cls) cls = TK_RUNTIME_CLASS(TKPersistentTreeNode);
  if (!parent) parent = this;
  // This test is what makes the static_cast below valid.
  if (!cls->IsDerivedFrom(TK_RUNTIME_CLASS(TKPersistentTreeNode))) return nullptr;
  std::unique_ptr<TKPersistentTreeNode> node(static_cast<TKPersistentTreeNode*>(cls->CreateObject()));
  // A node that fails Init is deleted on return. Its parent link is null again by then, so its
  // destructor touches no list.
  if (!node || node->Init(name, parent) != 0) return nullptr;
  m_owned.push_back(std::move(node));
  return m_owned.back().get();
}

TKPersistentTreeNode* TKPersistentTreeNode::FindChild(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TKPersistentTreeNode* child : m_children)
    if (child->m_name == name) return child;
  return nullptr;
}

BOOL TKPersistentTreeNode::DeleteChild(const std::string& name) {
  TKPersistentTreeNode* child = FindChild(name);
  if (!child) return FALSE;
  // The child leaves the list and loses its parent link before it is deleted, so its destructor
  // does not edit m_children too. A child owned elsewhere is only detached and lives on.
  m_children.erase(std::remove(m_children.begin(), m_children.end(), child), m_children.end());
  child->m_pParent = nullptr;
  auto it = std::find_if(m_owned.begin(), m_owned.end(), [child](const auto& p) { return p.get() == child; });
  if (it != m_owned.end()) m_owned.erase(it);
  return TRUE;
}

TKTreePath TKPersistentTreeNode::GetPath() const {
  TKTreePath path;
  for (const TKPersistentTreeNode* n = this; n; n = n->m_pParent) path.push_back(n->m_name);
  return path;
}

std::vector<std::string> TKPersistentTreeNode::Keys() const {
  std::vector<std::string> keys;
  for (const Entry& e : m_values) keys.push_back(e.key);
  return keys;
}

// The pointer leads into m_values and holds only until that vector changes.
const TKPersistentTreeNode::Entry* TKPersistentTreeNode::Find(const std::string& key) const {
  for (const Entry& e : m_values)
    if (e.key == key) return &e;
  return nullptr;
}

void TKPersistentTreeNode::RemoveKey(const std::string& key) {
  m_values.erase(std::remove_if(m_values.begin(), m_values.end(), [&key](const Entry& e) { return e.key == key; }),
                 m_values.end());
}

// ---- values ----

UINT TKPersistentTreeNode::SetString(const std::string& key, const std::string& value, BOOL overwrite) {
  // Codes are gathered before anything is stored: an empty key on an uninitialised node gives 0x2
  // | 0x8 = 0xA.
  UINT rc = 0;
  if (!m_bInitialised) rc |= TKPTN_NOT_INITIALISED;
  if (key.empty()) rc |= TKPTN_EMPTY_KEY;
  const Entry* existing = key.empty() ? nullptr : Find(key);
  if (existing && !overwrite) rc |= TKPTN_KEY_EXISTS;
  if (rc) return rc;
  // A replaced value keeps its position, which is what Keys() relies on for its order.
  if (existing)
    const_cast<Entry*>(existing)->value = value;
  else
    m_values.push_back({key, value});
  return 0;
}

UINT TKPersistentTreeNode::SetInt(const std::string& key, int value, BOOL overwrite) {
  return SetString(key, std::to_string(value), overwrite);
}

UINT TKPersistentTreeNode::SetBool(const std::string& key, BOOL value, BOOL overwrite) {
  return SetString(key, value ? "True" : "False", overwrite);
}

std::string TKPersistentTreeNode::EncodeBinary(const BYTE* data, std::size_t length) {
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    // Byte 0x2F becomes "PC": low nibble 15 is 'P', high nibble 2 is 'C'.
    text.push_back(char('A' + (data[i] & 0x0F)));
    text.push_back(char('A' + (data[i] >> 4)));
  }
  return text;
}

bool TKPersistentTreeNode::DecodeBinary(const std::string& text, std::vector<BYTE>& data) {
  data.clear();
  // Each byte takes two letters, so an odd length means a damaged text.
  if (text.size() % 2) return false;
  data.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const char lo = text[i], hi = text[i + 1];
    if (lo < 'A' || lo > 'P' || hi < 'A' || hi > 'P') {
      data.clear();
      return false;
    }
    data.push_back(BYTE((lo - 'A') | ((hi - 'A') << 4)));
  }
  return true;
}

UINT TKPersistentTreeNode::SetBinary(const std::string& key, const BYTE* data, int length, BOOL overwrite) {
  if (!data) return TKPTN_NULL_DATA;
  // The text is twice as long as the data, so this bound keeps its length within INT_MAX.
  if (length < 0 || std::size_t(length) > std::size_t(INT_MAX) / 2) return TKPTN_CANNOT_ENCODE;
  UINT rc = 0;
  if (!m_bInitialised) rc |= TKPTN_NOT_INITIALISED;
  if (key.empty()) rc |= TKPTN_EMPTY_KEY;
  // A value may be stored whole or in pieces, so either form counts as existing.
  if (!key.empty() && !overwrite && (Find(key) || Find(key + kBinCount))) rc |= TKPTN_KEY_EXISTS;
  if (rc) return rc;
  // The old form of the value goes first, so that a shorter value leaves no pieces or count
  // behind that a later read would take for the value.
  // The pieces are those that are there, whatever a (perhaps damaged) stored count says.
  RemoveKey(key);
  RemoveKey(key + kBinCount);
  const std::string piece = key + kBinVal;
  // At least one digit and nothing else must follow the prefix: "Pos_BinVal12" goes,
  // "Pos_BinValue" stays.
  const auto isPiece = [&piece](const Entry& e) {
    return e.key.size() > piece.size() && e.key.compare(0, piece.size(), piece) == 0 &&
           std::all_of(e.key.begin() + std::ptrdiff_t(piece.size()), e.key.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  m_values.erase(std::remove_if(m_values.begin(), m_values.end(), isPiece), m_values.end());
  const std::string text = EncodeBinary(data, std::size_t(length));
  if (text.size() <= kPieceLength) return SetString(key, text, TRUE);
  int pieces = 0;
  for (std::size_t at = 0; at < text.size(); at += kPieceLength, ++pieces)
    SetString(PieceKey(key, pieces), text.substr(at, kPieceLength), TRUE);
  // 300 bytes make 600 characters, thus pieces 0 to 2 of 250, 250 and 100 characters and a count
  // of 3.
  return SetInt(key + kBinCount, pieces, TRUE);
}

UINT TKPersistentTreeNode::GetString(const std::string& key, std::string& out, const std::string& defaultValue) const {
  // The default stands in only for an absent key; a stored empty text is a success.
  if (const Entry* e = Find(key)) {
    out = e->value;
    return 0;
  }
  out = defaultValue;
  return TKPTN_KEY_NOT_FOUND;
}

UINT TKPersistentTreeNode::GetInt(const std::string& key, int* out, int defaultValue) const {
  if (!out) return TKPTN_NULL_DATA;
  *out = defaultValue;
  std::string s;
  const UINT rc = GetString(key, s);
  // A key whose text is no number gives 0, not the default.
  if (rc == 0) *out = int(ParseDecimal(s, INT_MIN, INT_MAX));
  return rc;
}

UINT TKPersistentTreeNode::GetUInt(const std::string& key, UINT* out, UINT defaultValue) const {
  if (!out) return TKPTN_NULL_DATA;
  *out = defaultValue;
  std::string s;
  const UINT rc = GetString(key, s);
  // SetInt writes signed text, so "-1" reads back here as 4294967295.
  if (rc == 0) *out = UINT(int(ParseDecimal(s, INT_MIN, INT_MAX)));
  return rc;
}

UINT TKPersistentTreeNode::GetLong(const std::string& key, long* out, long defaultValue) const {
  if (!out) return TKPTN_NULL_DATA;
  *out = defaultValue;
  std::string s;
  const UINT rc = GetString(key, s);
  // Clamped to 32 bits, so the result is the same where long has 64.
  if (rc == 0) *out = long(ParseDecimal(s, INT_MIN, INT_MAX));
  return rc;
}

UINT TKPersistentTreeNode::GetDWord(const std::string& key, DWORD* out, DWORD defaultValue) const {
  if (!out) return TKPTN_NULL_DATA;
  *out = defaultValue;
  std::string s;
  const UINT rc = GetString(key, s);
  // Longs are 32 bits in saved data: a value above INT_MAX was written as a negative number.
  if (rc == 0) *out = DWORD(std::int32_t(ParseDecimal(s, INT_MIN, INT_MAX)));
  return rc;
}

UINT TKPersistentTreeNode::GetBool(const std::string& key, BOOL* out, BOOL defaultValue) const {
  if (!out) return TKPTN_NULL_DATA;
  *out = defaultValue;
  std::string s;
  const UINT rc = GetString(key, s);
  // Letter case is ignored, and a text other than "true", such as "1", reads as FALSE.
  if (rc == 0) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    *out = s == "TRUE" ? TRUE : FALSE;
  }
  return rc;
}

UINT TKPersistentTreeNode::GetBinary(const std::string& key, std::vector<BYTE>* data) const {
  if (!data) return TKPTN_NULL_DATA;
  data->clear();
  std::string text;
  // The count key decides the form, so it is looked for before the key itself.
  if (Find(key + kBinCount)) {
    int pieces = 0;
    GetInt(key + kBinCount, &pieces, 0);
    if (pieces <= 0) return TKPTN_FAILURE;
    for (int n = 0; n < pieces; ++n) {
      // A lost piece fails the read: the pieces after it would land in the wrong place.
      const Entry* piece = Find(PieceKey(key, n));
      if (!piece) return TKPTN_KEY_NOT_FOUND;
      text += piece->value;
    }
  } else {
    const UINT rc = GetString(key, text);
    if (rc != 0) return rc;
  }
  // Pieces are decoded only once joined. An empty text fails here, though DecodeBinary would
  // accept it as zero bytes.
  if (text.empty() || !DecodeBinary(text, *data)) {
    data->clear();
    return TKPTN_FAILURE;
  }
  return 0;
}

// ---- walks ----

BOOL TKPersistentTreeNode::Save(TKTreeWriter* writer) const {
  if (!m_bInitialised || !writer) return FALSE;
  const TKTreePath path = GetPath();
  writer->BeginNode(path);
  for (const Entry& e : m_values) writer->WriteValue(path, e.key, e.value);
  std::vector<std::string> names;
  for (const TKPersistentTreeNode* child : m_children) names.push_back(child->m_name);
  // The node is ended before its children begin, so begin and end calls never nest; the writer
  // learns the hierarchy from the names and paths.
  writer->EndNode(path, names);
  BOOL ok = TRUE;
  // A failing child does not stop its siblings, but it makes the whole result FALSE.
  for (const TKPersistentTreeNode* child : m_children)
    if (!child->Save(writer)) ok = FALSE;
  return ok;
}

BOOL TKPersistentTreeNode::Load(TKTreeReader* reader) {
  if (!m_bInitialised || !reader) return FALSE;
  std::vector<std::string> children, keys, values;
  if (!reader->ReadNode(GetPath(), children, keys, values)) return FALSE;
  // Values are merged in: keys the reader does not mention stay as they were.
  for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) SetString(keys[i], values[i], TRUE);
  // CreateChild gives null for an empty name or one already present, and such names are skipped. A
  // child's own load result does not change the answer.
  for (const std::string& name : children)
    if (TKPersistentTreeNode* child = CreateChild(name, this)) child->Load(reader);
  return TRUE;
}

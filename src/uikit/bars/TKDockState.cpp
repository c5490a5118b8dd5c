/*
 * Takes a snapshot of a frame's control bars as a list of records, stores that list in a profile,
 * a persistent tree or a binary archive, and turns it back into live bars. GetState fills
 * m_arrBarInfo from a frame and SetState applies it; saving and loading in between work on the
 * records without a frame. Profile and tree share one set of keys through KeyStore, while the
 * archive is positional and must be read in the order it was written. Each loader calls
 * SetScreenSize before it reads a record, because the records scale their positions while loading.
 * The state owns its records, not the bars that m_pBar points to.
 */
#include "uikit/bars/TKDockState.h"

#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QScreen>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "uikit/bars/TKArchive.h"
#include "uikit/bars/TKControlBar.h"
#include "uikit/bars/TKControlBarManager.h"
#include "uikit/bars/TKDialogBar.h"
#include "uikit/bars/TKDockBar.h"
#include "uikit/bars/TKPersistentTreeNode.h"
#include "uikit/bars/TKProfile.h"

TK_IMPLEMENT_DYNCREATE(TKDockState, TKObject)

namespace {

// Saved coordinates and sizes are window coordinates: anything beyond 16 bits is damage, and
// kept within them no later layout arithmetic can overflow.
constexpr int kCoordLimit = 32767;
// Takes a 64-bit value so that MulDiv can hand over its quotient before it is narrowed to int. The
// range is symmetric: -32768 becomes -32767.
int Coord(long long v) { return int(std::clamp<long long>(v, -kCoordLimit, kCoordLimit)); }
// A negative size becomes 0; the MRUWidth default of 32767 is the upper limit itself and passes
// unchanged.
int Extent(long long v) { return int(std::clamp<long long>(v, 0, kCoordLimit)); }

// The standard decimal conversion (blanks, sign, digits), saturating instead of overflowing.
int Atoi(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  // One sign is skipped, whichever it is. A second one ends the number, so "+-5" gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  // The cap at 2^32 is applied at each digit, so v * 10 + 9 stays far inside 64 bits however long
  // the text is. It still lies above INT_MAX, so the clamp below saturates: "99999999999" stops at
  // 4294967296 and returns 2147483647.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 32);
  return int(std::clamp<long long>(negative ? -v : v, INT_MIN, INT_MAX));
}

// The row share as saved: millionths, in decimal.
std::string ShareText(float share) {
  const double v = double(share) * 1000000.0;
  // The bounds are tested on the double, before the cast, because converting a value too large for
  // the integer type is undefined. The cast truncates: 0.25 gives "250000", while 0.7f, stored
  // slightly below 0.7, gives "699999".
  const long long n = v >= double(INT_MAX) ? INT_MAX : v <= double(INT_MIN) ? INT_MIN : (long long)v;
  return std::to_string(n);
}

// A share read back: negative gives 0, and no bar takes more than its whole row.
float ShareFromText(const std::string& text) {
  // Divided rather than multiplied by 0.000001, so that 500000 gives exactly 0.5.
  const double share = double(Atoi(text)) / 1000000.0;
  return float(std::clamp(share, 0.0, 1.0));
}

// The bytes are the struct's memory image, so its field order, sizes and padding are the saved
// format. A change to TKWindowPlacement makes placements saved earlier unreadable or misread.
std::vector<std::uint8_t> PlacementBytes(const TKWindowPlacement& wp) {
  std::vector<std::uint8_t> bytes(sizeof wp);
  std::memcpy(bytes.data(), &wp, sizeof wp);
  return bytes;
}

// On false, wp is left as it was. Bytes beyond the size of the struct are ignored.
bool PlacementFromBytes(const std::vector<std::uint8_t>& bytes, TKWindowPlacement& wp) {
  // A truncated placement is damage: it is left out rather than half applied.
  if (bytes.size() < sizeof wp) return false;
  std::memcpy(&wp, bytes.data(), sizeof wp);
  return true;
}

// Right and bottom are exclusive edges, the x + width and y + height that the save side writes;
// QRect::right() is one less and would shrink the bar with each round trip. Edges 10, 20, 110, 50
// give a size of 100 by 30.
QRect RectFromEdges(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

// The tree's LoadState compares child names with this result, so writing and recognising a node
// both depend on it.
std::string BarNodeName(int index) { return "Bar-" + std::to_string(index); }

// Key names of the platform part and the toolkit's, in the order they are written.
const char* const kBarID = "BarID";
// These strings are part of the saved format: a renamed key is not found in layouts saved before
// and loads as its default.
const char* const kVisible = "Visible";
const char* const kHorz = "Horz";
const char* const kFloating = "Floating";
const char* const kXPos = "XPos";
const char* const kYPos = "YPos";
const char* const kMRUWidth = "MRUWidth";
const char* const kDocking = "Docking";
const char* const kMRUDockID = "MRUDockID";
const char* const kMRUDockLeftPos = "MRUDockLeftPos";
const char* const kMRUDockTopPos = "MRUDockTopPos";
const char* const kMRUDockRightPos = "MRUDockRightPos";
const char* const kMRUDockBottomPos = "MRUDockBottomPos";
const char* const kMRUFloatStyle = "MRUFloatStyle";
const char* const kMRUFloatXPos = "MRUFloatXPos";
const char* const kMRUFloatYPos = "MRUFloatYPos";
const char* const kBars = "Bars";

std::string BarKey(int i) { return "Bar#" + std::to_string(i); }

// One store of keys: the profile section of a bar or its tree node, read and written alike.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Whether the key is there at all, and whether it holds a number.
  virtual bool Has(const char* key) const = 0;
  virtual bool HasInt(const char* key) const = 0;
  virtual int Int(const char* key, int def) const = 0;
  virtual std::string Str(const char* key, const std::string& def) const = 0;
  virtual bool Bin(const char* key, std::vector<std::uint8_t>& data) const = 0;
  virtual void PutInt(const char* key, int v) = 0;
  virtual void PutStr(const char* key, const std::string& v) = 0;
  virtual void PutBin(const char* key, const std::vector<std::uint8_t>& v) = 0;
};

// The profile functions offer reads with a default but no test for presence, so Has and HasInt
// deduce it from what comes back.
class ProfileStore : public KeyStore {
 public:
  explicit ProfileStore(std::string section) : m_section(std::move(section)) {}
  bool Has(const char* key) const override {
    std::vector<std::uint8_t> data;
    // A string of one zero character serves as the default for the probe, because an ordinary text
    // could equally be a stored value. If it comes back unchanged, no string was found under the
    // key.
    const std::string absent(1, '\0');
    return HasInt(key) || TKGetProfileString(m_section, key, absent) != absent || TKGetProfileBinary(m_section, key, data);
  }
  bool HasInt(const char* key) const override {
    // Two reads with different defaults: a stored 5 comes back as 5 both times, whereas a key that
    // falls back to the default gives 0 and then 1.
    return TKGetProfileInt(m_section, key, 0) == TKGetProfileInt(m_section, key, 1);
  }
  int Int(const char* key, int def) const override { return TKGetProfileInt(m_section, key, def); }
  std::string Str(const char* key, const std::string& def) const override {
    return TKGetProfileString(m_section, key, def);
  }
  bool Bin(const char* key, std::vector<std::uint8_t>& data) const override {
    return TKGetProfileBinary(m_section, key, data);
  }
  void PutInt(const char* key, int v) override { TKWriteProfileInt(m_section, key, v); }
  void PutStr(const char* key, const std::string& v) override { TKWriteProfileString(m_section, key, v); }
  void PutBin(const char* key, const std::vector<std::uint8_t>& v) override {
    TKWriteProfileBinary(m_section, key, v);
  }

 private:
  std::string m_section;
};

class TreeStore : public KeyStore {
 public:
  // The node is borrowed, not owned, and has to outlive the store; the stores here live for one
  // call on the stack.
  explicit TreeStore(TKPersistentTreeNode* node) : m_node(node) {}
  bool Has(const char* key) const override { return m_node->HasKey(key); }
  // For a missing key this and Has are both false, which is what ends the Bar# list in
  // LoadPlatformKeys.
  bool HasInt(const char* key) const override { return m_node->HasKey(key); }
  int Int(const char* key, int def) const override {
    // Starts at the default, so that the caller gets it even if the node leaves v untouched.
    int v = def;
    m_node->GetInt(key, &v, def);
    return v;
  }
  std::string Str(const char* key, const std::string& def) const override {
    std::string v;
    m_node->GetString(key, v, def);
    return v;
  }
  bool Bin(const char* key, std::vector<std::uint8_t>& data) const override {
    return m_node->GetBinary(key, &data) == 0;
  }
  void PutInt(const char* key, int v) override { m_node->SetInt(key, v, TRUE); }
  void PutStr(const char* key, const std::string& v) override { m_node->SetString(key, v, TRUE); }
  void PutBin(const char* key, const std::vector<std::uint8_t>& v) override {
    m_node->SetBinary(key, v.data(), int(v.size()), TRUE);
  }

 private:
  TKPersistentTreeNode* m_node;
};

// The platform's keys of a record, under their conditions.
void SavePlatformKeys(const TKControlBarInfo& info, KeyStore& store) {
  store.PutInt(kBarID, int(info.m_nBarID));
  // A key left out must mean the default that LoadPlatformKeys uses: visible 1, position -1, width
  // 32767. Change a condition here and its default there together.
  if (!info.m_bVisible) store.PutInt(kVisible, 0);
  // A docked record writes neither key and comes back with Horz at 1; ResolveBars looks at the
  // orientation of floating records alone.
  if (info.m_bFloating) {
    store.PutInt(kHorz, info.m_bHorz ? 1 : 0);
    store.PutInt(kFloating, 1);
  }
  if (info.m_pointPos.x() != -1) store.PutInt(kXPos, info.m_pointPos.x());
  if (info.m_pointPos.y() != -1) store.PutInt(kYPos, info.m_pointPos.y());
  if (info.m_nMRUWidth != 32767) store.PutInt(kMRUWidth, info.m_nMRUWidth);
  store.PutInt(kDocking, info.m_bDocking ? 1 : 0);
  if (info.m_bDocking) {
    const QRect& r = info.m_rectMRUDockPos;
    store.PutInt(kMRUDockID, int(info.m_uMRUDockID));
    store.PutInt(kMRUDockLeftPos, r.x());
    store.PutInt(kMRUDockTopPos, r.y());
    store.PutInt(kMRUDockRightPos, r.x() + r.width());
    store.PutInt(kMRUDockBottomPos, r.y() + r.height());
    store.PutInt(kMRUFloatStyle, int(info.m_dwMRUFloatStyle));
    store.PutInt(kMRUFloatXPos, info.m_ptMRUFloatPos.x());
    store.PutInt(kMRUFloatYPos, info.m_ptMRUFloatPos.y());
  }
  // A list of one entry counts as no list, as in Declines, and loads back empty. Zeros are entries
  // too, since order and position matter: {0, 5, 0} is written as Bars 3 with Bar#0 = 0, Bar#1 = 5
  // and Bar#2 = 0.
  if (info.m_arrBarID.size() > 1) {
    store.PutInt(kBars, int(info.m_arrBarID.size()));
    for (std::size_t i = 0; i < info.m_arrBarID.size(); ++i) store.PutInt(BarKey(int(i)).c_str(), int(info.m_arrBarID[i]));
  }
}

// Reads the platform's keys; FALSE when the record names no bar.
BOOL LoadPlatformKeys(TKControlBarInfo& info, const KeyStore& store, const TKDockState* state) {
  // Ids and styles are saved as signed ints; the cast back restores a value whose top bit is set,
  // which was stored as a negative number.
  info.m_nBarID = UINT(store.Int(kBarID, 0));
  info.m_bVisible = store.Int(kVisible, 1) ? TRUE : FALSE;
  info.m_bHorz = store.Int(kHorz, 1) ? TRUE : FALSE;
  info.m_bFloating = store.Int(kFloating, 0) ? TRUE : FALSE;
  info.m_pointPos = QPoint(Coord(store.Int(kXPos, -1)), Coord(store.Int(kYPos, -1)));
  // Needs the saved screen size to be set in the state already, or the point stays in the
  // coordinates of the old screen.
  state->ScalePoint(info.m_pointPos);
  info.m_nMRUWidth = Extent(store.Int(kMRUWidth, 32767));
  info.m_bDocking = store.Int(kDocking, 0) ? TRUE : FALSE;
  // Without docking data the fields of this block keep what the record was constructed with.
  if (info.m_bDocking) {
    info.m_uMRUDockID = UINT(store.Int(kMRUDockID, 0));
    info.m_rectMRUDockPos = RectFromEdges(Coord(store.Int(kMRUDockLeftPos, 0)), Coord(store.Int(kMRUDockTopPos, 0)),
                                          Coord(store.Int(kMRUDockRightPos, 0)),
                                          Coord(store.Int(kMRUDockBottomPos, 0)));
    state->ScaleRectPos(info.m_rectMRUDockPos);
    info.m_dwMRUFloatStyle = DWORD(store.Int(kMRUFloatStyle, 0));
    info.m_ptMRUFloatPos = QPoint(Coord(store.Int(kMRUFloatXPos, 0)), Coord(store.Int(kMRUFloatYPos, 0)));
    state->ScalePoint(info.m_ptMRUFloatPos);
  }
  info.m_arrBarID.clear();
  // The list ends at its count or at the first entry that is missing, whichever comes first; an
  // entry that holds no number is damage and is left out.
  const int count = store.Int(kBars, 0);
  // A damaged count does no harm: zero or less skips the loop, and one too large stops at the
  // first missing entry.
  for (int i = 0; i < count; ++i) {
    const std::string key = BarKey(i);
    const int v = store.Int(key.c_str(), 0);
    // Any other value than 0 is surely stored, but 0 may be a real entry, a missing key or a value
    // that is no number. In a profile with Bars 4, Bar#0 = 0, Bar#1 = 7, Bar#2 a text and no
    // Bar#3, the text is skipped, the missing key ends the loop and the list is {0, 7}.
    if (v == 0 && !store.HasInt(key.c_str())) {
      if (!store.Has(key.c_str())) break;
      continue;
    }
    info.m_arrBarID.push_back(DWORD(v));
  }
  // The other fields are filled in even when this is FALSE; the loaders of the state delete such a
  // record.
  return info.m_nBarID != 0;
}

// Apart from the placement each key is written without a condition, so the defaults in
// LoadToolkitKeys matter just for layouts that lack a key.
void SaveToolkitKeys(const TKBarSavedInfo& info, KeyStore& store) {
  store.PutInt("Style", int(info.m_dwStyle));
  store.PutInt("ExStyle", int(info.m_dwExStyle));
  store.PutInt("PrevFloating", info.m_bPrevFloating ? 1 : 0);
  store.PutInt("MDIChild", info.m_bMDIChild ? 1 : 0);
  if (info.m_bMDIChild) store.PutBin("MDIChildWindowPlacement", PlacementBytes(info.m_wpMDIChild));
  store.PutStr("PctWidth", ShareText(info.m_fPctWidth));
  store.PutInt("MRUFloatCX", info.m_szFloat.width());
  store.PutInt("MRUFloatCY", info.m_szFloat.height());
  store.PutInt("MRUHorzDockCX", info.m_szHorz.width());
  store.PutInt("MRUHorzDockCY", info.m_szHorz.height());
  store.PutInt("MRUVertDockCX", info.m_szVert.width());
  store.PutInt("MRUVertDockCY", info.m_szVert.height());
  store.PutInt("MRUDockingState", int(info.m_dwMRUDockingState));
  store.PutInt("DockingStyle", int(info.m_dwDockStyle));
  store.PutInt("TypeID", int(info.m_nTypeID));
  store.PutStr("ClassName", info.m_strClassName);
  store.PutStr("WindowName", info.m_strWindowName);
  store.PutInt("ResourceID", int(info.m_nResourceID));
}

void LoadToolkitKeys(TKBarSavedInfo& info, const KeyStore& store) {
  info.m_dwStyle = DWORD(store.Int("Style", 0));
  info.m_dwExStyle = DWORD(store.Int("ExStyle", 0));
  info.m_bPrevFloating = store.Int("PrevFloating", 0) ? TRUE : FALSE;
  info.m_bMDIChild = store.Int("MDIChild", 0) ? TRUE : FALSE;
  if (info.m_bMDIChild) {
    std::vector<std::uint8_t> bytes;
    // The result is not needed: if the placement is missing or cut short, m_wpMDIChild keeps its
    // constructed value and the record is still marked as an MDI child.
    if (store.Bin("MDIChildWindowPlacement", bytes)) PlacementFromBytes(bytes, info.m_wpMDIChild);
  }
  info.m_fPctWidth = ShareFromText(store.Str("PctWidth", ""));
  // Sizes are limited but not scaled to the current screen, unlike positions.
  info.m_szFloat = QSize(Extent(store.Int("MRUFloatCX", 0)), Extent(store.Int("MRUFloatCY", 0)));
  info.m_szHorz = QSize(Extent(store.Int("MRUHorzDockCX", 0)), Extent(store.Int("MRUHorzDockCY", 0)));
  info.m_szVert = QSize(Extent(store.Int("MRUVertDockCX", 0)), Extent(store.Int("MRUVertDockCY", 0)));
  // The default is the field's present value, so a missing key keeps what the constructor chose
  // instead of becoming 0. The docking style and the resource id below work the same way.
  info.m_dwMRUDockingState = DWORD(store.Int("MRUDockingState", int(info.m_dwMRUDockingState)));
  info.m_dwDockStyle = DWORD(store.Int("DockingStyle", int(info.m_dwDockStyle)));
  info.m_nTypeID = UINT(store.Int("TypeID", 0));
  info.m_strClassName = store.Str("ClassName", "");
  info.m_strWindowName = store.Str("WindowName", "");
  info.m_nResourceID = UINT(store.Int("ResourceID", int(info.m_nResourceID)));
}

// Windows' MulDiv: a * b / c rounded half away from zero, without overflow on the way.
int MulDiv(int a, int b, int c) {
  if (c == 0) return a;
  const long long p = (long long)a * b;
  long long q = p / c;
  const long long r = p % c;
  // The remainder has the sign of the product, so its magnitude is compared and the step goes away
  // from zero. For 101 * 1920 / 1280 the quotient is 151 and the remainder 640; twice 640 reaches
  // 1280, so the result is 152, and -101 gives -152.
  if (2 * (r < 0 ? -r : r) >= (c < 0 ? -(long long)c : c)) q += ((p < 0) == (c < 0)) ? 1 : -1;
  return Coord(q);
}

}  // namespace

// ---- window placement ----

TKWindowPlacement TKGetWindowPlacement(QWidget* window) {
  TKWindowPlacement wp;
  wp.length = sizeof wp;
  // The codes are those TKSetWindowPlacement acts on: 0 hidden, 1 normal, 2 minimized, 3
  // maximized. isVisibleTo asks whether the window itself is hidden, so a child of a frame that is
  // not shown yet still counts as shown.
  wp.showCmd = !window->isVisibleTo(window->parentWidget() ? window->parentWidget() : window) ? 0
               : window->isMinimized()                                                      ? 2
               : window->isMaximized()                                                      ? 3
                                                                                            : 1;
  // A top-level window is judged by its real visibility, and hidden wins over minimized or
  // maximized.
  if (window->isWindow() && !window->isVisible()) wp.showCmd = 0;
  wp.ptMinPosition[0] = wp.ptMinPosition[1] = -1;
  wp.ptMaxPosition[0] = wp.ptMaxPosition[1] = -1;
  // normalGeometry is the place a maximized or minimized window returns to; Qt keeps it for
  // top-level windows, so child windows use their current geometry.
  const QRect r = window->isWindow() && window->normalGeometry().isValid() ? window->normalGeometry()
                                                                          : window->geometry();
  wp.rcNormalPosition[0] = r.x();
  wp.rcNormalPosition[1] = r.y();
  wp.rcNormalPosition[2] = r.x() + r.width();
  wp.rcNormalPosition[3] = r.y() + r.height();
  return wp;
}

// Inside an MDI area the sub-window around the widget is what moves, maximizes and hides. The test
// on widget() makes sure that this window is the content of the sub-window and not some other
// child of it.
QWidget* TKPlacedWindow(QWidget* window) {
  if (!window) return nullptr;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget()); sub && sub->widget() == window) return sub;
  return window;
}

void TKSetWindowPlacement(QWidget* window, const TKWindowPlacement& wp) {
  // The length came from the saved bytes and shows whether they describe this struct; if it
  // differs, the window is left entirely alone.
  if (!window || wp.length != sizeof wp) return;
  const int l = Coord(wp.rcNormalPosition[0]), t = Coord(wp.rcNormalPosition[1]);
  const int r = Coord(wp.rcNormalPosition[2]), b = Coord(wp.rcNormalPosition[3]);
  // Edges in the wrong order give a size of 0 instead of a negative one. The geometry is set
  // before the show state, so that a window maximized or minimized next has this rectangle to
  // return to.
  window->setGeometry(QRect(l, t, std::max(0, r - l), std::max(0, b - t)));
  switch (wp.showCmd) {
    case 0:
      window->hide();
      break;
    case 2:
      window->showMinimized();
      break;
    case 3:
      window->showMaximized();
      break;
    default:
      window->show();
      break;
  }
}

// ---- a bar's record ----

TKBarSavedInfo::~TKBarSavedInfo() { delete m_pBarInfoEx; }

// Profile "Main" and index 2 give "Main-Bar2". Saving, loading and the removal of leftover
// sections must all use this one form.
std::string TKBarSavedInfo::SectionName(const std::string& profileName, int index) {
  return profileName + "-Bar" + std::to_string(index);
}

// True for a record that would say nothing: a docked, visible dock bar at the default position
// with no list worth keeping. Profile and tree leave it out without using up a number; the archive
// writes it, because its count goes out ahead of the records.
bool TKBarSavedInfo::Declines() const {
  return m_bDockBar && !m_bFloating && m_bVisible && m_pointPos == QPoint(-1, -1) && m_arrBarID.size() <= 1;
}

// m_nTypeID chooses the extension, so it must be loaded before this is called. An extension from
// an earlier load is freed first, and without a manager there is none.
void TKBarSavedInfo::CreateExtension() {
  delete m_pBarInfoEx;
  m_pBarInfoEx = m_pBarManager ? m_pBarManager->CreateBarInfoEx(m_nTypeID) : nullptr;
}

BOOL TKBarSavedInfo::SaveToProfile(const std::string& profileName, int index) {
  const std::string section = SectionName(profileName, index);
  // The section is emptied first: keys written only under conditions must not survive from an
  // earlier layout.
  TKDeleteProfileSection(section);
  // Comes after the deletion, so that a declined record leaves no old section under its index. The
  // caller then offers the same index to the next record.
  if (Declines()) return FALSE;
  ProfileStore store(section);
  SavePlatformKeys(*this, store);
  SaveToolkitKeys(*this, store);
  // The extension writes into the bar's own section, so its key names share one space with those
  // above.
  if (m_pBarInfoEx) m_pBarInfoEx->SaveToProfile(section);
  return TRUE;
}

BOOL TKBarSavedInfo::LoadFromProfile(const std::string& profileName, int index, TKDockState* dockState) {
  const std::string section = SectionName(profileName, index);
  if (!TKProfileSectionExists(section)) return FALSE;
  ProfileStore store(section);
  const BOOL named = LoadPlatformKeys(*this, store, dockState);
  LoadToolkitKeys(*this, store);
  // Must stand between the toolkit keys, which supply the type id, and the extension's own load.
  CreateExtension();
  if (m_pBarInfoEx) m_pBarInfoEx->LoadFromProfile(section, dockState);
  return named;
}

BOOL TKBarSavedInfo::SaveToTree(TKPersistentTreeNode* tree, TKPersistentTreeNode* parentNode, int index) {
  // Nothing is deleted here, unlike in the profile form: TKDockState::SaveState has already
  // replaced the whole parent node.
  if (!parentNode || Declines()) return FALSE;
  TKPersistentTreeNode* node = parentNode->CreateChild(BarNodeName(index), parentNode);
  if (!node) return FALSE;
  SaveBaseToTree(node);
  SaveOwnToTree(node);
  if (m_pBarInfoEx) m_pBarInfoEx->SaveToTree(tree, node);
  return TRUE;
}

BOOL TKBarSavedInfo::LoadFromTree(TKPersistentTreeNode* node, TKDockState* dockState) {
  if (!node) return FALSE;
  const BOOL named = LoadBaseFromTree(node, dockState);
  LoadOwnFromTree(node);
  CreateExtension();
  if (m_pBarInfoEx) m_pBarInfoEx->LoadFromTree(node);
  return named;
}

BOOL TKBarSavedInfo::LoadBaseFromTree(TKPersistentTreeNode* node, TKDockState* dockState) {
  TreeStore store(node);
  return LoadPlatformKeys(*this, store, dockState);
}

void TKBarSavedInfo::LoadOwnFromTree(TKPersistentTreeNode* node) {
  TreeStore store(node);
  LoadToolkitKeys(*this, store);
}

void TKBarSavedInfo::SaveBaseToTree(TKPersistentTreeNode* node) {
  TreeStore store(node);
  SavePlatformKeys(*this, store);
}

void TKBarSavedInfo::SaveOwnToTree(TKPersistentTreeNode* node) {
  TreeStore store(node);
  SaveToolkitKeys(*this, store);
}

void TKBarSavedInfo::Serialize(TKArchive& ar, TKDockState* dockState) {
  // While loading, this is the version just read from the archive, which decides whether the
  // docking block is there to be read. Without a state the current form, 2, is assumed.
  const DWORD version = dockState ? dockState->m_dwVersion : 2;
  if (ar.IsStoring()) {
    ar << DWORD(m_nBarID) << DWORD(m_bVisible) << DWORD(m_bFloating) << DWORD(m_bHorz);
    ar << std::int32_t(m_pointPos.x()) << std::int32_t(m_pointPos.y());
    if (version > 1) {
      ar << DWORD(m_nMRUWidth) << DWORD(m_bDocking);
      if (m_bDocking) {
        const QRect& r = m_rectMRUDockPos;
        ar << DWORD(m_uMRUDockID) << std::int32_t(r.x()) << std::int32_t(r.y()) << std::int32_t(r.x() + r.width())
           << std::int32_t(r.y() + r.height()) << DWORD(m_dwMRUFloatStyle) << std::int32_t(m_ptMRUFloatPos.x())
           << std::int32_t(m_ptMRUFloatPos.y());
      }
    }
    // Class name, window name, resource id and MDI placement are not part of this form; after
    // loading an archive they keep their constructed values.
    ar << DWORD(m_dwStyle) << DWORD(m_dwExStyle) << DWORD(m_bPrevFloating) << DWORD(m_bMDIChild);
    ar << ShareText(m_fPctWidth);
    for (const QSize& s : {m_szFloat, m_szHorz, m_szVert}) ar << std::int32_t(s.width()) << std::int32_t(s.height());
    ar << DWORD(m_dwMRUDockingState) << DWORD(m_dwDockStyle) << DWORD(m_nTypeID);
    if (m_pBarInfoEx) m_pBarInfoEx->Serialize(ar, dockState);
    // The count is a WORD, so the list is cut at 65535 entries to keep the number written equal to
    // the number of entries that follow.
    const std::size_t n = std::min<std::size_t>(m_arrBarID.size(), 0xFFFF);
    ar << WORD(n);
    for (std::size_t i = 0; i < n; ++i) ar << DWORD(m_arrBarID[i]);
    return;
  }
  DWORD d = 0;
  std::int32_t x = 0, y = 0;
  ar >> d;
  m_nBarID = d;
  ar >> d;
  m_bVisible = d ? TRUE : FALSE;
  ar >> d;
  m_bFloating = d ? TRUE : FALSE;
  ar >> d;
  m_bHorz = d ? TRUE : FALSE;
  ar >> x >> y;
  m_pointPos = QPoint(Coord(x), Coord(y));
  if (dockState) dockState->ScalePoint(m_pointPos);
  if (version > 1) {
    ar >> d;
    // Going through a signed 32-bit value brings a negative width back as negative, and Extent
    // turns it into 0: 0xFFFFFFFF is read as -1 and becomes 0.
    m_nMRUWidth = Extent(std::int32_t(d));
    ar >> d;
    m_bDocking = d ? TRUE : FALSE;
    if (m_bDocking) {
      std::int32_t l = 0, t = 0, r = 0, b = 0;
      ar >> d >> l >> t >> r >> b;
      m_uMRUDockID = d;
      m_rectMRUDockPos = RectFromEdges(Coord(l), Coord(t), Coord(r), Coord(b));
      if (dockState) dockState->ScaleRectPos(m_rectMRUDockPos);
      ar >> d >> x >> y;
      m_dwMRUFloatStyle = d;
      m_ptMRUFloatPos = QPoint(Coord(x), Coord(y));
      if (dockState) dockState->ScalePoint(m_ptMRUFloatPos);
    }
  }
  ar >> m_dwStyle >> m_dwExStyle >> d;
  m_bPrevFloating = d ? TRUE : FALSE;
  ar >> d;
  m_bMDIChild = d ? TRUE : FALSE;
  std::string share;
  ar >> share;
  m_fPctWidth = ShareFromText(share);
  // The order floating, horizontal, vertical must match the storing loop; the stream holds no
  // names that would reveal a swap.
  for (QSize* s : {&m_szFloat, &m_szHorz, &m_szVert}) {
    std::int32_t cx = 0, cy = 0;
    ar >> cx >> cy;
    *s = QSize(Extent(cx), Extent(cy));
  }
  ar >> m_dwMRUDockingState >> m_dwDockStyle >> d;
  m_nTypeID = d;
  CreateExtension();
  // No length stands before the extension's data. The manager has to make the same kind of
  // extension as at saving time, and it must read exactly what it wrote, or the bar list after it
  // is read from the wrong place.
  if (m_pBarInfoEx) m_pBarInfoEx->Serialize(ar, dockState);
  WORD n = 0;
  ar >> n;
  m_arrBarID.clear();
  for (WORD i = 0; i < n; ++i) {
    ar >> d;
    m_arrBarID.push_back(d);
  }
}

// ---- the dock state ----

TKDockState::TKDockState() = default;

TKDockState::TKDockState(TKControlBarManager* manager) : m_pBarManager(manager) {}

TKDockState::~TKDockState() { Clear(); }

void TKDockState::Clear() {
  for (TKBarSavedInfo* info : m_arrBarInfo) delete info;
  m_arrBarInfo.clear();
}

// Records take the manager the state has at this moment. A state that loads before it has one gets
// records without extensions, since CreateExtension then makes none.
TKBarSavedInfo* TKDockState::CreateBarInfo() { return new TKBarSavedInfo(m_pBarManager); }

// Without a screen this is Qt's default size of -1 by -1. Saved like that, it fails the tests for
// positive sizes in SetScreenSize and the layout loads unscaled.
QSize TKDockState::GetScreenSize() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize();
}

void TKDockState::SetScreenSize(QSize saved) {
  m_sizeLogical = saved;
  const QSize current = GetScreenSize();
  // Scaling needs two different sizes with both sides positive, which also keeps the divisors in
  // ScalePoint and ScaleRectPos from being zero.
  m_bScaling = saved != current && saved.width() > 0 && saved.height() > 0 && current.width() > 0 &&
               current.height() > 0;
}

void TKDockState::ScalePoint(QPoint& pt) const {
  if (!m_bScaling) return;
  const QSize current = GetScreenSize();
  // -1 means "none" (the default position), not a place on the screen.
  if (pt.x() != -1) pt.setX(MulDiv(pt.x(), current.width(), m_sizeLogical.width()));
  // Each axis has its own ratio: saved on 1280 by 1024 and loaded on 1920 by 1080, the point (640,
  // 512) becomes (960, 540).
  if (pt.y() != -1) pt.setY(MulDiv(pt.y(), current.height(), m_sizeLogical.height()));
}

void TKDockState::ScaleRectPos(QRect& rect) const {
  if (!m_bScaling) return;
  const QSize current = GetScreenSize();
  // The corner moves and the size stays, since a bar does not grow with the screen. Here -1 is an
  // ordinary coordinate, not a mark for "none".
  rect.moveTo(MulDiv(rect.x(), current.width(), m_sizeLogical.width()),
              MulDiv(rect.y(), current.height(), m_sizeLogical.height()));
}

// ---- profile form ----

BOOL TKDockState::SaveState(const std::string& profileName) {
  // One write of the profile: the sections are emptied and written again together.
  TKProfileBatch batch;
  // Counts the records actually written, which keeps the section numbers free of gaps: if the
  // second of three declines, the third becomes Bar1 and Bars is 2. LoadState would stop at a gap.
  int n = 0;
  for (TKBarSavedInfo* info : m_arrBarInfo)
    if (info->SaveToProfile(profileName, n)) ++n;
  // Sections left from a longer layout would only confuse a reader of the profile.
  for (int i = n; TKProfileSectionExists(TKBarSavedInfo::SectionName(profileName, i)); ++i)
    TKDeleteProfileSection(TKBarSavedInfo::SectionName(profileName, i));
  const std::string summary = profileName + "-Summary";
  const QSize screen = GetScreenSize();
  TKWriteProfileInt(summary, "Bars", n);
  TKWriteProfileInt(summary, "ScreenCX", screen.width());
  TKWriteProfileInt(summary, "ScreenCY", screen.height());
  return batch.Commit() == 0 ? TRUE : FALSE;
}

void TKDockState::LoadState(const std::string& profileName) {
  TKProfileBatch batch;  // one read of the profile
  Clear();
  const std::string summary = profileName + "-Summary";
  const int bars = TKGetProfileInt(summary, "Bars", 0);
  // Has to come before the loop, because each record scales its positions while it loads.
  SetScreenSize(QSize(TKGetProfileInt(summary, "ScreenCX", 0), TKGetProfileInt(summary, "ScreenCY", 0)));
  for (int i = 0; i < bars; ++i) {
    // Sections are numbered without gaps: the first one missing ends the layout, whatever the
    // count says.
    if (!TKProfileSectionExists(TKBarSavedInfo::SectionName(profileName, i))) break;
    TKBarSavedInfo* info = CreateBarInfo();
    // A section that names no bar costs its own record; the loop goes on with the next section.
    if (info->LoadFromProfile(profileName, i, this))
      m_arrBarInfo.push_back(info);
    else
      delete info;
  }
}

// ---- tree form ----

BOOL TKDockState::SaveState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node) {
  if (!node) return FALSE;
  // A layout saved before into the same node is replaced whole, so that no key of it survives.
  node->DeleteChild("DockState");
  TKPersistentTreeNode* state = node->CreateChild("DockState", node);
  if (!state) return FALSE;
  int n = 0;
  for (TKBarSavedInfo* info : m_arrBarInfo)
    if (info->SaveToTree(tree, state, n)) ++n;
  const QSize screen = GetScreenSize();
  state->SetInt("Bars", n);
  state->SetInt("ScreenCX", screen.width());
  state->SetInt("ScreenCY", screen.height());
  return TRUE;
}

BOOL TKDockState::LoadState(TKPersistentTreeNode* tree, TKPersistentTreeNode* node) {
  (void)tree;
  TKPersistentTreeNode* state = node ? node->FindChild("DockState") : nullptr;
  // Leaves the present records in place when there is nothing to load; the profile form clears
  // them in any case.
  if (!state) return FALSE;
  Clear();
  int bars = 0, cx = 0, cy = 0;
  state->GetInt("Bars", &bars, 0);
  state->GetInt("ScreenCX", &cx, 0);
  state->GetInt("ScreenCY", &cy, 0);
  SetScreenSize(QSize(cx, cy));
  // The children that exist, in their numbers' order (absent numbers are skipped).
  std::vector<std::pair<int, TKPersistentTreeNode*>> found;
  for (TKPersistentTreeNode* child : state->Children()) {
    const std::string& name = child->GetName();
    // At least one and at most ten characters may follow the prefix, so that stoll below gets a
    // number and cannot go out of range.
    if (name.rfind("Bar-", 0) != 0 || name.size() == 4 || name.size() > 14) continue;
    if (!std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const long long i = std::stoll(name.substr(4));
    // The comparison with bars comes first and guarantees that i fits an int. Rebuilding the name
    // rejects other spellings of a number, so "Bar-007" cannot double "Bar-7".
    if (i < bars && BarNodeName(int(i)) == name) found.push_back({int(i), child});
  }
  // Sorted by number, since by name "Bar-10" would come before "Bar-2". The order counts: GetState
  // puts the dock bars ahead of the bars they hold.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [i, child] : found) {
    TKBarSavedInfo* info = CreateBarInfo();
    if (info->LoadFromTree(child, this))
      m_arrBarInfo.push_back(info);
    else
      delete info;
  }
  return TRUE;
}

// ---- archive form ----

void TKDockState::Serialize(TKArchive& ar) {
  if (ar.IsStoring()) {
    // The version goes first because it decides, here and in the records, which fields follow.
    ar << m_dwVersion;
    if (m_dwVersion > 1) {
      const QSize screen = GetScreenSize();
      ar << std::int32_t(screen.width()) << std::int32_t(screen.height());
    }
    const std::size_t n = std::min<std::size_t>(m_arrBarInfo.size(), 0xFFFF);
    ar << WORD(n);
    for (std::size_t i = 0; i < n; ++i) m_arrBarInfo[i]->Serialize(ar, this);
    return;
  }
  Clear();
  ar >> m_dwVersion;
  if (m_dwVersion > 1) {
    std::int32_t cx = 0, cy = 0;
    ar >> cx >> cy;
    SetScreenSize(QSize(cx, cy));
  } else {
    // The first version holds no screen size; an empty size turns off any scaling left from an
    // earlier load.
    SetScreenSize(QSize());
  }
  WORD n = 0;
  ar >> n;
  for (WORD i = 0; i < n; ++i) {
    TKBarSavedInfo* info = CreateBarInfo();
    try {
      info->Serialize(ar, this);
    } catch (...) {
      // The records read whole stay; the one cut short goes.
      delete info;
      m_dwVersion = 2;
      throw;
    }
    m_arrBarInfo.push_back(info);
  }
  // m_dwVersion holds the archive's number just while the records are read, as they consult it. It
  // returns to 2 here, and on a failed record above, so that the next save uses the current form.
  m_dwVersion = 2;
}

// ---- taking and applying ----

BOOL TKDockState::GetState(TKFrameBase* frame) {
  Clear();
  if (!frame) return FALSE;
  // Set before the records are made, since CreateBarInfo passes it on to them.
  if (!m_pBarManager) m_pBarManager = frame->GetControlBarManager();
  // Dock bars first (the frame's sides, then floating frames), so that on restore every bar is
  // back in its dock bar before it takes its position there.
  std::vector<TKBarBase*> bars;
  for (QObject* o : frame->children())
    if (auto* dock = qobject_cast<TKDockBar*>(o)) bars.push_back(dock);
  // Floating dock bars of this frame wherever they live (floating frames, or child windows of a
  // frame that hosts bars), leaving out those that are going away or hold nothing.
  for (TKWnd* w : TKWnd::AllWindows()) {
    auto* dock = qobject_cast<TKDockBar*>(w);
    // Of all windows, this keeps floating dock bars that belong to this frame and hold at least
    // one bar.
    if (!dock || !dock->m_bFloating || dock->m_pDockSite != frame || !dock->GetDockedCount()) continue;
    auto* host = qobject_cast<TKWnd*>(dock->parentWidget());
    if (host && (!host->IsWindow() || host->IsDestroying())) continue;
    bars.push_back(dock);
  }
  // Entries that are not a TKControlBar are skipped, and the static_cast in the next loop relies
  // on that: whatever is not a TKDockBar there came through this test.
  for (TKBarBase* bar : frame->ControlBars())
    if (qobject_cast<TKControlBar*>(bar)) bars.push_back(bar);
  for (TKBarBase* bar : bars) {
    TKBarSavedInfo* info = CreateBarInfo();
    if (auto* dock = qobject_cast<TKDockBar*>(bar))
      dock->SaveDockBarInfo(info);
    else
      static_cast<TKControlBar*>(bar)->SaveBarInfo(info);
    m_arrBarInfo.push_back(info);
  }
  return TRUE;
}

void TKDockState::CompactBarLists() {
  for (TKBarSavedInfo* p : m_arrBarInfo) {
    // The list entry that marks a place of bar p without holding the bar itself. The first pass
    // keeps it in the dock bar p was last docked in and clears it from the other lists.
    const DWORD placeholder = p->m_nBarID + kPlaceholderFlag;
    for (TKBarSavedInfo* q : m_arrBarInfo) {
      if (q == p || p->m_uMRUDockID == q->m_nBarID) continue;
      // Written as i + 1 so that an empty list does not wrap around below zero; the last entry is
      // not examined.
      for (std::size_t i = 0; i + 1 < q->m_arrBarID.size(); ++i)
        if (q->m_arrBarID[i] == placeholder) q->m_arrBarID[i] = 0;
    }
  }
  for (TKBarSavedInfo* info : m_arrBarInfo) {
    auto& list = info->m_arrBarID;
    // The first occurrence of an id stays and later ones become 0, then the zeros at the end
    // shrink to a single one: {0, 5, 7, 5, 0, 0} turns into {0, 5, 7, 0}. Zeros between ids stay,
    // and a list of nothing but zeros ends up empty.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i] && std::find(list.begin(), list.begin() + std::ptrdiff_t(i), list[i]) != list.begin() + std::ptrdiff_t(i))
        list[i] = 0;
    while (!list.empty() && list.back() == 0) list.pop_back();
    if (!list.empty()) list.push_back(0);
  }
}

BOOL TKDockState::SetState(TKFrameBase* frame) {
  if (!frame) return FALSE;
  if (!m_pBarManager) m_pBarManager = frame->GetControlBarManager();
  // A bar can sit in one dock bar only: the first list that names it keeps it.
  std::vector<DWORD> seen;
  for (TKBarSavedInfo* info : m_arrBarInfo) {
    info->m_pBar = nullptr;
    // By reference: a repeated id is cleared in the record itself, so SetState changes the stored
    // lists. Placeholders are passed over because they hold no bar and may repeat.
    for (DWORD& id : info->m_arrBarID) {
      if (id == 0 || (id & kPlaceholderFlag)) continue;
      if (std::find(seen.begin(), seen.end(), id) != seen.end())
        id = 0;
      else
        seen.push_back(id);
    }
  }
  const bool mdi = frame->IsMDIFrame();
  // Bars for all records must exist before the first is restored, because a dock bar's list names
  // bars that belong to later records.
  ResolveBars(frame, mdi);
  for (TKBarSavedInfo* info : m_arrBarInfo) {
    if (auto* bar = qobject_cast<TKControlBar*>(info->m_pBar))
      bar->RestoreBarInfo(info, frame);
    else if (auto* dock = qobject_cast<TKDockBar*>(info->m_pBar))
      dock->RestoreDockBarInfo(info, frame);
  }
  // Must follow the restoring loop: it destroys floating frames whose dock bar holds nothing,
  // which before that loop would hit the new ones.
  ShowFloatingFrames(frame);
  frame->RecalcLayout();
  if (mdi) {
    RestoreMDIChildPlacements(frame);
    frame->DelayRecalcLayout();
  }
  return TRUE;
}

void TKDockState::ResolveBars(TKFrameBase* frame, BOOL mdiFrame) {
  // The index moves on just when a record is kept; after an erase the next record already stands
  // at i.
  for (std::size_t i = 0; i < m_arrBarInfo.size();) {
    TKBarSavedInfo* info = m_arrBarInfo[i];
    TKBarBase* bar = nullptr;
    if (info->m_bFloating) {
      const DWORD align = info->m_bHorz ? CBRS_ALIGN_TOP : CBRS_ALIGN_LEFT;
      TKDockBarBase* dock = nullptr;
      // A record from an MDI child gets such a host again if the frame is an MDI frame. If that
      // fails or the frame is of another kind, it falls back to an ordinary floating frame.
      if (info->m_bMDIChild && mdiFrame) dock = frame->CreateMDIChildHost(align);
      if (!dock) {
        if (TKMiniFrameBase* mini = frame->CreateFloatingFrame(align))
          dock = qobject_cast<TKDockBarBase*>(mini->GetDlgItem(AFX_IDW_DOCKBAR_FLOAT));
      }
      if (dock) {
        dock->m_pDockBar = nullptr;
        bar = dock;
      }
    } else {
      // Tried in order: a bar the frame already has under this id, one supplied by the manager,
      // and last a new one made from the saved class name.
      bar = frame->GetControlBar(info->m_nBarID);
      if (!bar && m_pBarManager) bar = m_pBarManager->CreateControlBar(info);
      if (!bar) bar = CreateBar(info->m_strClassName, frame, info);
    }
    if (!bar) {
      // A bar that cannot be found or made loses its record, and the rest of the layout is still
      // applied.
      delete info;
      m_arrBarInfo.erase(m_arrBarInfo.begin() + std::ptrdiff_t(i));
      continue;
    }
    info->m_pBar = bar;
    ++i;
  }
}

const TKRuntimeClass* TKDockState::FindRuntimeClass(const std::string& name) {
  const TKRuntimeClass* cls = TKRuntimeClass::FromName(name.c_str());
  // A class without a creation function counts as unknown, since CreateBar could not make an
  // object of it.
  return cls && cls->m_pfnCreateObject ? cls : nullptr;
}

TKControlBar* TKDockState::CreateBar(const std::string& className, TKFrameBase* frame, TKBarSavedInfo* info) {
  const TKRuntimeClass* cls = FindRuntimeClass(className);
  // Only bars of the toolkit can be made from a saved name; any other class is not a bar here.
  if (!cls || !frame || !cls->IsDerivedFrom(TK_RUNTIME_CLASS(TKControlBar))) return nullptr;
  TKObject* object = cls->CreateObject();
  auto* bar = dynamic_cast<TKControlBar*>(object);
  if (!bar) {
    delete object;
    return nullptr;
  }
  const QString name = QString::fromStdString(info->m_strWindowName);
  BOOL created;
  // A dialog bar is built from its resource id and its Create takes no window name, which is why
  // the name is set separately below.
  if (auto* dialog = dynamic_cast<TKDialogBar*>(bar))
    created = dialog->Create(frame, info->m_nResourceID, info->m_dwStyle, info->m_dwExStyle, info->m_nBarID);
  else
    created = bar->Create(frame, name, info->m_dwStyle, info->m_dwExStyle, info->m_nBarID);
  if (!created) {
    delete bar;
    return nullptr;
  }
  // Where a list is supplied, it collects the bars made here; those found in the frame or supplied
  // by the manager are not in it.
  if (m_pCreatedBars) m_pCreatedBars->push_back(bar);
  bar->SetWindowText(name);
  bar->EnableDocking(CBRS_ALIGN_ANY);
  return bar;
}

void TKDockState::ShowFloatingFrames(TKFrameBase* frame) {
  (void)frame;
  for (TKBarSavedInfo* info : m_arrBarInfo) {
    if (auto* bar = qobject_cast<TKControlBar*>(info->m_pBar)) bar->SetExtendedStyle(info->m_dwExStyle, FALSE);
    if (!info->m_bFloating) continue;
    auto* dock = qobject_cast<TKDockBarBase*>(info->m_pBar);
    auto* mini = dock ? qobject_cast<TKMiniDockFrameWnd*>(dock->parentWidget()) : nullptr;
    // Dock bars hosted in an MDI child have no mini frame as parent and end here;
    // RestoreMDIChildPlacements positions them.
    if (!mini) continue;
    // A floating frame whose bars are all gone would stay empty and hidden for good.
    if (dock->GetDockedCount() == 0) {
      // Cleared because the frame goes away and takes its dock bar along, while
      // RestoreMDIChildPlacements still looks at m_pBar afterwards.
      info->m_pBar = nullptr;
      mini->DestroyWindow();
      mini->deleteLater();
      continue;
    }
    // The saved point is the corner of the client area, but move() places the outer frame: with a
    // client offset of (8, 30) the point (300, 200) puts the frame at (292, 170).
    mini->move(info->m_pointPos - TKWnd::ClientOffsetOf(mini));
    // A frame whose bars are all hidden gets its position but stays hidden.
    const bool shown = dock->GetDockedVisibleCount() > 0;
    if (shown) mini->RecalcLayout();
    // Comes after the layout, which may change the frame's size and with it how much reaches off
    // the screen.
    TKKeepOnScreen(mini);
    if (shown) {
      // Restoring a layout must not take the focus away from the window in use.
      mini->setAttribute(Qt::WA_ShowWithoutActivating);
      mini->show();
    }
  }
}

void TKDockState::RestoreMDIChildPlacements(TKFrameBase* frame) {
  (void)frame;
  // Records whose frame was destroyed in ShowFloatingFrames have no bar left and are passed over.
  // The placement goes to the host's sub-window where there is one, not to the widget inside it.
  for (TKBarSavedInfo* info : m_arrBarInfo)
    if (info->m_bMDIChild && info->m_pBar && info->m_pBar->parentWidget())
      TKSetWindowPlacement(TKPlacedWindow(info->m_pBar->parentWidget()), info->m_wpMDIChild);
}

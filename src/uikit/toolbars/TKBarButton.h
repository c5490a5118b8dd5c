#pragma once
// The buttons of a customisable toolbar (TKCustomToolBar). Each button is an object of its own:
// it sizes itself from its bar's image size, composes its picture in the bar's drawing cache and
// copies it to its place, decides what a press, a drag of the mouse and a release mean, and
// reports drop-downs to the bar's owner. TKBarButton is the plain button (also used for
// separators); TKSplitButton (its own header) adds a separate drop arrow.
//
// A button class is named by its class descriptor, whose factory makes a button; the button-type
// map of the bar's manager names the class and the words a button of that command starts with.
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

#include "uikit/toolbars/TKToolBarLayout.h"
#include "uikit/wnd/TKTypes.h"

class QPainter;
class QWidget;
class TKBarButton;
class TKCustomToolBar;

// Style bits of a button (the layout's are in TKToolBarLayout.h).
constexpr DWORD TKBBS_CHECKBOX = 0x2;
constexpr DWORD TKBBS_DROPDOWN = 0x8;
constexpr DWORD TKBBS_CHECKED = 0x10000;
constexpr DWORD TKBBS_PRESSED = 0x20000;
constexpr DWORD TKBBS_DISABLED = 0x40000;
constexpr DWORD TKBBS_INDETERMINATE = 0x100000;
constexpr DWORD TKBBS_SELECTED = 0x1000000;
constexpr DWORD TKBBS_HOT = 0x2000000;
constexpr DWORD TKBBS_ARROWPRESSED = 0x4000000;
constexpr DWORD TKBBS_ARROWTRACKING = 0x8000000;
constexpr DWORD TKBBS_ALWAYSENABLED = 0x10000000;

// Notification codes a button sends to its bar's owner (WM_NOTIFY, wParam the bar ID).
constexpr int TKBN_DROPDOWN = -710;
constexpr int TKBN_ACTIVATE = -2120;
constexpr int TKBN_DEACTIVATE = -2121;
// Broadcast style change code: style = style minus the mask plus the bits.
constexpr int TKBB_STYLECHANGE = 1;

constexpr UINT WM_NOTIFY = 0x004E;

// The header of a notification record.
struct TKNMHDR {
  QWidget* hwndFrom = nullptr;
  std::uintptr_t idFrom = 0;
  int code = 0;
};
// A button's notification: the header, the command ID as item (button and text fields zero),
// then the button's index, two values and a zero word.
struct TKNMBARBUTTON {
  TKNMHDR hdr;
  int iItem = 0;
  int index = -1;
  int value1 = 0;
  int value2 = 0;
  int zero = 0;
};

struct TKButtonClass {
  TKBarButton* (*create)();
  const char* name;
};

// An entry of a button-type map: eight words {class, command ID, style, five class words};
// a map ends with an entry whose class is null.
struct TKButtonTypeEntry {
  const TKButtonClass* cls = nullptr;
  UINT id = 0;
  DWORD style = 0;
  DWORD words[5] = {0, 0, 0, 0, 0};
};

// The off-screen picture in which buttons are composed: one per manager, or per bar without one.
class TKBarDrawCache {
 public:
  TKBarDrawCache();
  // Makes the picture for a paint of a bar of `size`; FALSE when it cannot be had (the buttons
  // are then not drawn).
  BOOL Begin(QSize size);
  void End();
  void RebuildDither();  // after a system colour change
  QImage m_image;
  QImage m_dither;  // 8 x 8, button face and highlight
  bool m_painting = false;
};

class TKBarButton {
 public:
  static const TKButtonClass classTKBarButton;
  static TKBarButton* CreateObject();

  TKBarButton() = default;
  virtual ~TKBarButton() = default;
  TKBarButton(const TKBarButton&) = delete;
  TKBarButton& operator=(const TKBarButton&) = delete;

  UINT m_nID = 0;
  int m_iImage = -1;
  DWORD m_dwStyle = 0;
  int m_x = -1, m_y = -1;
  int m_cx = 23, m_cy = 22;
  int m_nKind = 0;
  TKCustomToolBar* m_pBar = nullptr;

  QRect Rect() const { return QRect(m_x, m_y, m_cx, m_cy); }
  bool IsSeparator() const { return (m_dwStyle & TKBBS_SEPARATOR) != 0; }

  virtual void SetOrientation(DWORD) {}
  virtual void SetStyle(DWORD style) { m_dwStyle = style; }
  virtual DWORD GetStyle() const { return m_dwStyle; }
  virtual BOOL TestStyle(DWORD bits) const { return (m_dwStyle & bits) == bits; }
  virtual void SetPosition(int x, int y) { m_x = x, m_y = y; }
  virtual void Invalidate(BOOL erase = FALSE);
  // `words`: the map entry's words from word 3 on (five), null for none.
  virtual void Init(TKCustomToolBar* bar, const DWORD* words);
  virtual BOOL CanDrag() const { return TRUE; }
  virtual void Draw(QPainter& screen, TKBarDrawCache& cache);
  virtual BOOL Press(int x, int y);
  virtual void Track(int x, int y);
  virtual void Release();
  virtual UINT CommandOnRelease(int x, int y);
  virtual void Recalc() { RecalcSize(); }
  virtual void FontChange() {}
  // Tool tip at a bar client point on the button: the rectangle of the part under it and the
  // command ID as tool; answers the command ID.
  virtual UINT ToolHitTest(QPoint point, QRect* rect) const;
  virtual void ApplyStyleChange(int code, DWORD mask, DWORD bits);
  virtual void RecalcSize();
  virtual std::vector<std::uint8_t> GetSavedData() const { return {}; }
  virtual void SetSavedData(const std::uint8_t*, std::size_t) {}
  virtual void SendNotification(int code, int value1 = 0, int value2 = 0);
  virtual const TKButtonClass* GetButtonClass() const { return &classTKBarButton; }

 protected:
  // The image size the bar's store gives now.
  QSize ImageSize() const;
  // Composes the button (its own rectangle at the origin of `p`).
  virtual void DrawButton(QPainter& p);
  enum ImageLook { kNormal, kDisabled, kChecked, kIndeterminate };
  // One face: frame by state, then the image of `imageCmd` centred in `r`.
  void DrawFace(QPainter& p, const QRect& r, UINT imageCmd, DWORD style, BOOL forceUnchecked);
  void DrawImage(QPainter& p, QPoint at, UINT imageCmd, ImageLook look);
  void DrawSeparator(QPainter& p);
  void DrawSelectionFrame(QPainter& p, const QRect& r);
  BOOL IsCoolLook() const;
  BOOL IsCustomizing() const;
};

#include "uikit/wnd/TKGlobals.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <array>

#include "uikit/wnd/TKWnd.h"

namespace {

// The classic scheme: what every picture of the toolkit is drawn with unless a program changes it.
constexpr std::array<COLORREF, kSysColorCount> kClassicColours = {
    RGB(212, 208, 200),  // scroll bar
    RGB(58, 110, 165),   // desktop
    RGB(10, 36, 106),    // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(212, 208, 200),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(212, 208, 200),  // active border
    RGB(212, 208, 200),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(10, 36, 106),    // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(212, 208, 200),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(212, 208, 200),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(64, 64, 64),     // 3D dark shadow
    RGB(212, 208, 200),  // 3D light
    RGB(0, 0, 0),        // tool-tip text
    RGB(255, 255, 225),  // tool-tip background
};

struct SystemState {
  std::array<COLORREF, kSysColorCount> colours = kClassicColours;
  std::array<int, kSystemMetricCount> metrics{};
  QRect workArea;
  int majorVersion = 5;
  std::function<void()> beep;

  SystemState() {
    metrics[SM_CXVSCROLL] = 16;
    metrics[SM_CYHSCROLL] = 16;
    metrics[SM_CYCAPTION] = 19;
    metrics[SM_CXBORDER] = 1;
    metrics[SM_CYBORDER] = 1;
    metrics[SM_CXDLGFRAME] = 3;
    metrics[SM_CYDLGFRAME] = 3;
    metrics[SM_CXICON] = 32;
    metrics[SM_CYICON] = 32;
    metrics[SM_CYMENU] = 19;
    metrics[SM_CXSIZE] = 18;
    metrics[SM_CYSIZE] = 18;
    metrics[SM_CXFRAME] = 4;
    metrics[SM_CYFRAME] = 4;
    metrics[SM_CXEDGE] = 2;
    metrics[SM_CYEDGE] = 2;
    metrics[SM_CXSMICON] = 16;
    metrics[SM_CYSMICON] = 16;
    metrics[SM_CXMENUCHECK] = 13;
    metrics[SM_CYMENUCHECK] = 13;
  }
};

SystemState& System() {
  static SystemState state;
  return state;
}

TKGlobals& Globals() {
  static TKGlobals globals = [] {
    TKGlobals g;
    g.UpdateVersion();
    g.UpdateSysColors();
    return g;
  }();
  return globals;
}

void BroadcastSysColorChange() {
  for (TKWnd* w : TKWnd::AllWindows()) w->SendMessage(WM_SYSCOLORCHANGE);
}

}  // namespace

COLORREF TKGetSysColor(int index) {
  return index >= 0 && index < kSysColorCount ? System().colours[size_t(index)] : 0;
}

void TKSetSysColors(const std::vector<std::pair<int, COLORREF>>& colours) {
  for (auto [index, colour] : colours)
    if (index >= 0 && index < kSysColorCount) System().colours[size_t(index)] = colour;
  BroadcastSysColorChange();
}

void TKResetSysColors() {
  System().colours = kClassicColours;
  BroadcastSysColorChange();
}

int TKGetSystemMetrics(int index) {
  if (index == SM_CXSCREEN || index == SM_CYSCREEN) {
    QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return 0;
    return index == SM_CXSCREEN ? screen->geometry().width() : screen->geometry().height();
  }
  return index >= 0 && index < kSystemMetricCount ? System().metrics[size_t(index)] : 0;
}

void TKSetSystemMetric(int index, int value) {
  if (index >= 0 && index < kSystemMetricCount) System().metrics[size_t(index)] = value;
}

QRect TKGetWorkArea() {
  if (!System().workArea.isNull()) return System().workArea;
  QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void TKSetWorkArea(const QRect& area) { System().workArea = area; }

int TKGetSystemMajorVersion() { return System().majorVersion; }

void TKSetSystemMajorVersion(int major) {
  System().majorVersion = major;
  Globals().UpdateVersion();
}

void TKGlobals::UpdateVersion() {
  bWin4 = TKGetSystemMajorVersion() > 3;
  cxBorder2 = cyBorder2 = bWin4 ? 2 : 1;
}

void TKGlobals::UpdateSysColors() {
  clrBtnFace = TKGetSysColor(COLOR_BTNFACE);
  clrBtnShadow = TKGetSysColor(COLOR_BTNSHADOW);
  clrBtnHilite = TKGetSysColor(COLOR_BTNHIGHLIGHT);
  clrWindowFrame = TKGetSysColor(COLOR_WINDOWFRAME);
  clr3DLight = TKGetSysColor(COLOR_3DLIGHT);
  clr3DDkShadow = TKGetSysColor(COLOR_3DDKSHADOW);
  clrWindowText = TKGetSysColor(COLOR_WINDOWTEXT);
  clrWindow = TKGetSysColor(COLOR_WINDOW);
  clrHighlight = TKGetSysColor(COLOR_HIGHLIGHT);
  clrHighlightText = TKGetSysColor(COLOR_HIGHLIGHTTEXT);
}

const TKGlobals& TKGlobalData() { return Globals(); }

void TKRefreshSysColors() { Globals().UpdateSysColors(); }

void TKMessageBeep() {
  if (System().beep)
    System().beep();
  else
    QApplication::beep();
}

void TKSetBeepHandler(std::function<void()> handler) { System().beep = std::move(handler); }

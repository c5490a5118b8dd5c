#pragma once
// The toolkit's colours and metrics. Controls do not ask the desktop for colours and sizes each time
// they draw: they read one table, filled at start from the "system" values and refreshed when those
// change. The system colours are the application palette's (so the toolkit's bars, edits and
// calculator look like the Qt widgets beside them, dark themes included); a program or a test may
// set some of them over the palette. A change of either (TKSetSysColors, or a new application
// palette) tells every toolkit window (WM_SYSCOLORCHANGE), whose handling refreshes the table.
#include <QColor>
#include <QRect>
#include <functional>
#include <utility>
#include <vector>

#include "uikit/wnd/TKTypes.h"

// System colour indexes.
constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;
constexpr int kSysColorCount = 25;

// System metric indexes.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CXSIZE = 30;
constexpr int SM_CYSIZE = 31;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CYSMCAPTION = 51;
constexpr int SM_CXMENUSIZE = 54;
constexpr int SM_CYMENUSIZE = 55;
constexpr int SM_CXMENUCHECK = 71;
constexpr int SM_CYMENUCHECK = 72;
constexpr int kSystemMetricCount = 80;

COLORREF TKGetSysColor(int index);  // 0 for an unknown index
// Sets system colours over the palette's, then sends WM_SYSCOLORCHANGE to every toolkit window.
void TKSetSysColors(const std::vector<std::pair<int, COLORREF>>& colours);
// Back to the palette's colours (also with WM_SYSCOLORCHANGE).
void TKResetSysColors();
// Starts following the application palette (once, when the application exists; every toolkit
// window asks for it).
void TKFollowApplicationPalette();

// The screen size for SM_CXSCREEN/SM_CYSCREEN, the screen less a caption for SM_CX/CYFULLSCREEN;
// 0 when unknown.
int TKGetSystemMetrics(int index);
void TKSetSystemMetric(int index, int value);

// The desktop's work area in screen coordinates (the primary screen's available area unless set).
QRect TKGetWorkArea();
void TKSetWorkArea(const QRect& area);  // a null rectangle goes back to the screen's

// The major version the toolkit takes the system to have (5 unless set). Setting it fills the
// version-dependent globals again.
int TKGetSystemMajorVersion();
void TKSetSystemMajorVersion(int major);

// The toolkit's table (one for the process).
struct TKGlobals {
  BOOL bWin4 = TRUE;  // new shell: major version above 3
  int cxBorder2 = 2;  // 2 with the new shell, else 1
  int cyBorder2 = 2;
  COLORREF clrBtnFace = 0;
  COLORREF clrBtnShadow = 0;
  COLORREF clrBtnHilite = 0;
  COLORREF clrWindowFrame = 0;
  COLORREF clr3DLight = 0;
  COLORREF clr3DDkShadow = 0;
  COLORREF clrWindowText = 0;
  COLORREF clrWindow = 0;
  COLORREF clrHighlight = 0;
  COLORREF clrHighlightText = 0;
  Qt::CursorShape hcurArrow = Qt::ArrowCursor;  // the calculator's class cursor

  void UpdateSysColors();
  void UpdateVersion();
};

const TKGlobals& TKGlobalData();

// Rereads the ten colours of the table from the system colours.
void TKRefreshSysColors();

inline QColor TKColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF TKColorRef(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// The warning beep of a refused key. Tests put their own handler in place to count beeps;
// an empty handler goes back to the application's beep.
void TKMessageBeep();
void TKSetBeepHandler(std::function<void()> handler);

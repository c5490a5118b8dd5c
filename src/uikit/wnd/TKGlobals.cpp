/*
 * Supplies colours, sizes, the work area and the version from one state object that is built on
 * first use. A colour lookup prefers a value set by the program and otherwise asks the application
 * palette at that moment. The drawing table is a separate copy of such answers: it changes when
 * its update methods run, so it has to be refilled after a colour change. Setters write to the
 * state, and the colour setters then broadcast to the toolkit windows. The palette watcher refills
 * the table before it broadcasts, so handlers already read the new colours.
 */
#include "uikit/wnd/TKGlobals.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <array>
#include <optional>

#include "uikit/wnd/TKWnd.h"

namespace {

// A system colour as the application palette gives it (the active group's); the desktop colour,
// which no widget shows, stays the classic blue.
COLORREF PaletteColour(int index) {
  // Without an application there is no palette to ask, so fixed colours stand in: the blue for the
  // desktop and one light grey for the other indexes.
  if (!qApp) return index == COLOR_BACKGROUND ? RGB(58, 110, 165) : RGB(212, 208, 200);
  const QPalette pal = QApplication::palette();
  auto c = [&pal](QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active) {
    return TKColorRef(pal.color(group, role));
  };
  switch (index) {
    case COLOR_BACKGROUND: return RGB(58, 110, 165);
    case COLOR_ACTIVECAPTION:
    case COLOR_HIGHLIGHT: return c(QPalette::Highlight);
    case COLOR_INACTIVECAPTION:
    case COLOR_BTNSHADOW:
    case COLOR_APPWORKSPACE: return c(QPalette::Dark);
    case COLOR_MENU: return c(QPalette::Window);
    case COLOR_WINDOW: return c(QPalette::Base);
    case COLOR_WINDOWFRAME:
    case COLOR_3DDKSHADOW: return c(QPalette::Shadow);
    case COLOR_MENUTEXT: return c(QPalette::WindowText);
    case COLOR_WINDOWTEXT: return c(QPalette::Text);
    case COLOR_CAPTIONTEXT:
    case COLOR_HIGHLIGHTTEXT: return c(QPalette::HighlightedText);
    case COLOR_GRAYTEXT: return c(QPalette::Text, QPalette::Disabled);
    case COLOR_BTNTEXT: return c(QPalette::ButtonText);
    case COLOR_INACTIVECAPTIONTEXT:
    case COLOR_BTNHIGHLIGHT: return c(QPalette::Light);
    case COLOR_3DLIGHT: return c(QPalette::Midlight);
    case COLOR_INFOTEXT: return c(QPalette::ToolTipText);
    case COLOR_INFOBK: return c(QPalette::ToolTipBase);
    default: return c(QPalette::Button);  // scroll bar, borders, button face
  }
}

// What a program may set, beside the defaults. Metrics not named in the constructor stay 0, which
// is also the answer for an unknown index.
struct SystemState {
  std::array<std::optional<COLORREF>, kSysColorCount> colours;  // set over the palette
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
    metrics[SM_CYSMCAPTION] = 16;
    metrics[SM_CXMENUSIZE] = 18;
    metrics[SM_CYMENUSIZE] = 18;
    metrics[SM_CXMENUCHECK] = 13;
    metrics[SM_CYMENUCHECK] = 13;
  }
};

SystemState& System() {
  static SystemState state;
  return state;
}

// Filled on first use. The two update calls read through System() and not through Globals(), so
// they don't re-enter this initialisation. If the first use comes before the application exists,
// the colours copied here are the fixed fallbacks until the next refresh.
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

// Watches the application for a new palette: the table takes its colours and every toolkit window
// hears of it once, however many widgets the change is announced to.
class PaletteWatch : public QObject {
 public:
  PaletteWatch() : m_key(QApplication::palette().cacheKey()) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The palette's cache key tells a real change from a repeated announcement of the same one. It
    // is stored before the broadcast, so an announcement that arrives while windows handle the
    // message is ignored.
    if (e->type() == QEvent::ApplicationPaletteChange && QApplication::palette().cacheKey() != m_key) {
      m_key = QApplication::palette().cacheKey();
      TKRefreshSysColors();
      BroadcastSysColorChange();
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  qint64 m_key;
};

}  // namespace

void TKFollowApplicationPalette() {
  // The application owns the watcher, and the guarded pointer becomes null when the application is
  // destroyed. A later application therefore gets a new watcher, while further calls under the
  // same one do nothing.
  static QPointer<QObject> watch;
  if (watch || !qApp) return;
  watch = new PaletteWatch;
  watch->setParent(qApp);
  qApp->installEventFilter(watch);
}

COLORREF TKGetSysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return 0;
  // The optional keeps "not set" apart from black, whose value is 0: a colour set to RGB(0, 0, 0)
  // is returned and doesn't fall through to the palette.
  const std::optional<COLORREF>& set = System().colours[size_t(index)];
  return set ? *set : PaletteColour(index);
}

void TKSetSysColors(const std::vector<std::pair<int, COLORREF>>& colours) {
  // Indexes out of range are skipped, and the last entry wins when one is repeated. The broadcast
  // follows the whole list, so windows see all the new values together.
  for (auto [index, colour] : colours)
    if (index >= 0 && index < kSysColorCount) System().colours[size_t(index)] = colour;
  BroadcastSysColorChange();
}

void TKResetSysColors() {
  System().colours = {};
  BroadcastSysColorChange();
}

int TKGetSystemMetrics(int index) {
  if (index == SM_CXSCREEN || index == SM_CYSCREEN) {
    QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return 0;
    return index == SM_CXSCREEN ? screen->geometry().width() : screen->geometry().height();
  }
  // A maximised window's client area: the work area less the caption.
  if (index == SM_CXFULLSCREEN) return TKGetWorkArea().width();
  // With the fallback work area of 800 x 600 and the default caption of 19 this gives 581. Both
  // full-screen values follow an area given to TKSetWorkArea.
  if (index == SM_CYFULLSCREEN) return TKGetWorkArea().height() - System().metrics[SM_CYCAPTION];
  return index >= 0 && index < kSystemMetricCount ? System().metrics[size_t(index)] : 0;
}

void TKSetSystemMetric(int index, int value) {
  if (index >= 0 && index < kSystemMetricCount) System().metrics[size_t(index)] = value;
}

QRect TKGetWorkArea() {
  // A null rectangle, of width and height 0, means "not set". The screen is then asked on each
  // call, so a changed screen is noticed; 800 x 600 serves when there is none.
  if (!System().workArea.isNull()) return System().workArea;
  QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void TKSetWorkArea(const QRect& area) { System().workArea = area; }

int TKGetSystemMajorVersion() { return System().majorVersion; }

void TKSetSystemMajorVersion(int major) {
  System().majorVersion = major;
  // The border widths in the table depend on the version, so they are worked out again here: major
  // version 3 gives 1, and 4 or more gives 2.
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

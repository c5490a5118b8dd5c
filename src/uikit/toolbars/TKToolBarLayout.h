#pragma once
// TKToolBarLayout: how a customisable toolbar places its buttons, without a window. The bar hands
// it the buttons' sizes, styles and kinds and the request (mode and length, in the control bar's
// LM_ terms); it breaks the buttons into rows, balances the rows, fits a height when asked, places
// every button (setting the row-end wrap bit) and gives the bar's size. The bar keeps the caches
// and the window; TKCustomToolBar is the only caller besides the tests.
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <vector>

#include "uikit/wnd/TKTypes.h"

// Button style bits that layout reads or writes.
constexpr DWORD TKBBS_SEPARATOR = 0x1;
constexpr DWORD TKBBS_HIDDEN = 0x80000;
constexpr DWORD TKBBS_WRAP = 0x200000;
constexpr DWORD TKBBS_VCENTER = 0x20000000;
// The kind of a button that a stretched bar moves to the far end of its row.
constexpr int TKBBK_ATEND = 5;

struct TKLayoutItem {
  int cx = 23, cy = 22;
  DWORD style = 0;
  int kind = 0;
  int x = -1, y = -1;  // out
  bool IsSeparator() const { return (style & TKBBS_SEPARATOR) != 0; }
};

struct TKLayoutRow {
  int last = -1;         // index of the row's last item
  bool sepEnd = false;   // the row ends at a separator
  int width = 0;         // without the ending separator
  int height = 0;
};

class TKToolBarLayout {
 public:
  // What the bar knows when it is asked for a size.
  struct Request {
    DWORD mode = 0;           // LM_ bits
    int length = -1;
    DWORD barStyle = 0;       // CBRS_ bits: 0x1 floating, 0x2 fixed size, 0x4 dynamic size
    DWORD exStyle = 0;        // 0x80 stretch, 0x4 set at creation
    QMargins border;          // the room the bar's borders take (inside rectangle)
    QSize image{16, 15};      // image size of the buttons
    int sepWidth = 8;
    int mruWidth = 32767;
    float pctWidth = 1.0f;
    int stretchLength = 0;    // a stretched bar's length along its side
    bool floating = false;    // the bar floats (the answer is 2 pixels less)
    bool balance = true;      // the customize palette does not balance its rows
  };
  // Where the answer is kept by the bar.
  enum Store { kHorzDock, kVertDock, kFloat };
  struct Result {
    QSize size;       // the answer to the request
    QSize stored;     // the size the bar keeps for `store`
    Store store = kFloat;
    bool setMRU = false;  // the stored width also becomes the most-recently-used width
  };

  // Lays out `items` (hidden ones take no place and keep theirs in the array) for the request.
  static Result Compute(std::vector<TKLayoutItem>& items, const Request& req);

  // The steps, for the bar and the tests.
  static std::vector<TKLayoutRow> WrapRows(const std::vector<TKLayoutItem>& items, int width);
  static QSize RowsSize(const std::vector<TKLayoutRow>& rows, int sepWidth);
  // Rows for a width (`fitHeight` false) or for the narrowest width in steps of one button that
  // keeps the rows within `length` high.
  static std::vector<TKLayoutRow> FitRows(const std::vector<TKLayoutItem>& items, int width,
                                          bool fitHeight, QSize image, int sepWidth);
  // Evens out the rows without making them wider than they came, nor, when `maxHeight` is not -1,
  // higher than that (buttons of different heights change a row's height as they move).
  static void BalanceRows(const std::vector<TKLayoutItem>& items, std::vector<TKLayoutRow>& rows, int sepWidth = 8,
                          int maxHeight = -1);
  // Sets the wrap bits and positions from `origin`; answers the rows' size.
  static QSize Place(std::vector<TKLayoutItem>& items, const std::vector<TKLayoutRow>& rows,
                     QPoint origin, int sepWidth);
  // Row widths and heights from the items and each row's end.
  static void Measure(const std::vector<TKLayoutItem>& items, std::vector<TKLayoutRow>& rows);
};

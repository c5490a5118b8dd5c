#pragma once
// Layouts that let a page drawn at one size grow with its window. Every control a page registers
// keeps its rectangle at the page's base size and two constraints: how far its leading and
// trailing edges follow the window's growth, as fractions of that growth. A window smaller than
// the base size leaves every control where the base layout put it.
#include <QRect>
#include <QSize>
#include <memory>
#include <vector>

class QWidget;

// Messages a flexible sheet and its frame take (kept for code that names them).
constexpr unsigned WM_USER_BASE = 0x0400;
constexpr unsigned WM_FLEX_RESIZEPAGE = WM_USER_BASE + 4096;
constexpr unsigned WM_FLEX_FIXMINSIZE = WM_USER_BASE + 4097;

class CNSFlexHorzConstraint {
 public:
  constexpr CNSFlexHorzConstraint(float leading = 0, float trailing = 0) : leading(leading), trailing(trailing) {}
  virtual ~CNSFlexHorzConstraint() = default;
  virtual CNSFlexHorzConstraint* Clone() const { return new CNSFlexHorzConstraint(*this); }
  // Called once the control's rectangle is known; nothing to prepare for plain factors.
  virtual void Prepare(QWidget*, QSize) {}
  float leading;
  float trailing;
};

class CNSFlexVertConstraint {
 public:
  constexpr CNSFlexVertConstraint(float leading = 0, float trailing = 0) : leading(leading), trailing(trailing) {}
  virtual ~CNSFlexVertConstraint() = default;
  virtual CNSFlexVertConstraint* Clone() const { return new CNSFlexVertConstraint(*this); }
  virtual void Prepare(QWidget*, QSize) {}
  float leading;
  float trailing;
};

extern const CNSFlexHorzConstraint flexHorzFixed;    // keeps x and width
extern const CNSFlexHorzConstraint flexHorzMove;     // moves right with the window
extern const CNSFlexHorzConstraint flexHorzStretch;  // keeps its left edge, widens
extern const CNSFlexVertConstraint flexVertFixed;
extern const CNSFlexVertConstraint flexVertMove;
extern const CNSFlexVertConstraint flexVertStretch;

// Where a control goes: its base rectangle (left, top, right, bottom as the page holds them)
// moved by the growth over the base size, each product truncated toward zero. Growth below 0
// counts as 0.
QRect FlexPlace(int left, int top, int right, int bottom, int dw, int dh, const CNSFlexHorzConstraint& h,
                const CNSFlexVertConstraint& v);

struct CNSFlexLayoutEntry {
  int id = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::unique_ptr<CNSFlexHorzConstraint> horz;
  std::unique_ptr<CNSFlexVertConstraint> vert;
};

class CNSFlexLayout {
 public:
  explicit CNSFlexLayout(QWidget* owner) : m_owner(owner) {}

  // Registers a control by id (its object name is the id in decimal); the constraints are copied.
  void Add(int controlId, const CNSFlexHorzConstraint& h, const CNSFlexVertConstraint& v);
  void SetBaseSize(int cx, int cy) { m_base = QSize(cx, cy); }
  QSize BaseSize() const { return m_base; }
  // Takes every control's rectangle; false (and nothing kept) when a registered control is
  // missing, so the next Apply tries again.
  bool Initialise();
  // Places the controls for a client size cx by cy.
  void Apply(int cx, int cy);
  bool IsInitialised() const { return m_initialised; }
  const std::vector<std::unique_ptr<CNSFlexLayoutEntry>>& Entries() const { return m_entries; }

 private:
  QWidget* m_owner;
  QSize m_base;
  std::vector<std::unique_ptr<CNSFlexLayoutEntry>> m_entries;
  bool m_initialised = false;
};

// The child control of `owner` with the given id, or null.
QWidget* FlexControl(QWidget* owner, int id);

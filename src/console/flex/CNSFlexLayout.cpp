/*
 * Moves and stretches a window's registered controls as it grows. The first Apply after an Add
 * reads the controls' current rectangles, so they must then still stand where the base size puts
 * them. Every placement is computed from those stored rectangles, not from the previous one, so
 * rounding does not build up over many resizes.
 */
#include "console/flex/CNSFlexLayout.h"

#include <QWidget>

const CNSFlexHorzConstraint flexHorzFixed(0, 0);
const CNSFlexHorzConstraint flexHorzMove(1, 1);
const CNSFlexHorzConstraint flexHorzStretch(0, 1);
const CNSFlexVertConstraint flexVertFixed(0, 0);
const CNSFlexVertConstraint flexVertMove(1, 1);
const CNSFlexVertConstraint flexVertStretch(0, 1);

QRect FlexPlace(int left, int top, int right, int bottom, int dw, int dh, const CNSFlexHorzConstraint& h,
                const CNSFlexVertConstraint& v) {
  const float fw = static_cast<float>(dw < 0 ? 0 : dw);
  const float fh = static_cast<float>(dh < 0 ? 0 : dh);
  // With a growth of 101 and a factor of 0.5 the edge moves 50 pixels, the half being dropped.
  const int x = left + static_cast<int>(fw * h.leading);
  const int r = right + static_cast<int>(fw * h.trailing);
  const int y = top + static_cast<int>(fh * v.leading);
  const int b = bottom + static_cast<int>(fh * v.trailing);
  return QRect(x, y, r - x, b - y);
}

QWidget* FlexControl(QWidget* owner, int id) {
  // Only direct children count, so a control with the same id inside a nested page is not picked
  // up.
  return owner ? owner->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly) : nullptr;
}

void CNSFlexLayout::Add(int controlId, const CNSFlexHorzConstraint& h, const CNSFlexVertConstraint& v) {
  auto e = std::make_unique<CNSFlexLayoutEntry>();
  e->id = controlId;
  // Clone is virtual, so a derived constraint keeps its type, and the entry owns its copy whatever
  // becomes of the caller's.
  e->horz.reset(h.Clone());
  e->vert.reset(v.Clone());
  m_entries.push_back(std::move(e));
  m_initialised = false;
}

bool CNSFlexLayout::Initialise() {
  for (auto& e : m_entries) {
    QWidget* control = FlexControl(m_owner, e->id);
    if (!control) return false;
    const QRect g = control->geometry();
    e->left = g.x();
    e->top = g.y();
    // The edge is one past the last pixel, unlike QRect::right(), so that right minus left gives
    // the width in FlexPlace.
    e->right = g.x() + g.width();
    e->bottom = g.y() + g.height();
    e->horz->Prepare(m_owner, m_base);
    e->vert->Prepare(m_owner, m_base);
  }
  m_initialised = true;
  return true;
}

void CNSFlexLayout::Apply(int cx, int cy) {
  if (m_entries.empty()) return;
  if (!m_initialised && !Initialise()) return;
  const int dw = cx - m_base.width();
  const int dh = cy - m_base.height();
  for (auto& e : m_entries) {
    QWidget* control = FlexControl(m_owner, e->id);
    if (!control) continue;
    control->setGeometry(FlexPlace(e->left, e->top, e->right, e->bottom, dw, dh, *e->horz, *e->vert));
  }
}

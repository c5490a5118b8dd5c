/*
 * Ties a page's size and showing to its flexible layout and its data hooks. Each resize event
 * passes the new size to the layout, and the first show event initialises the page before
 * activating it. GrowToLayout raises the base size for pages that have a Qt layout; the others
 * keep their designed size.
 */
#include "console/flex/CNSFlexPropertyPage.h"

#include <QLayout>
#include <QResizeEvent>
#include <algorithm>

CNSFlexPropertyPage::CNSFlexPropertyPage(int templateId, const QString& caption, QSize baseSize, QWidget* parent)
    : QWidget(parent), m_templateId(templateId), m_caption(caption), m_layout(std::make_unique<CNSFlexLayout>(this)) {
  setObjectName(QString::number(templateId));
  m_layout->SetBaseSize(baseSize.width(), baseSize.height());
  m_designSize = baseSize;
  // Smaller than its template, a page scrolls in its view rather than crushing its controls.
  setMinimumSize(baseSize);
  resize(baseSize);
}

CNSFlexPropertyPage::~CNSFlexPropertyPage() = default;

void CNSFlexPropertyPage::AddConstraint(unsigned controlId, const CNSFlexHorzConstraint& h,
                                        const CNSFlexVertConstraint& v) {
  m_layout->Add(static_cast<int>(controlId), h, v);
}

void CNSFlexPropertyPage::OnDocumentUpdate(QObject*, quintptr, quintptr) {}

bool CNSFlexPropertyPage::UpdateData(bool) { return true; }

void CNSFlexPropertyPage::OnInitDialog() {
  if (GetDocument()) OnDocumentUpdate(nullptr, 0, 0);
}

void CNSFlexPropertyPage::SetModified(bool modified) {
  // Signals only real changes, so repeated edits do not make the sheet recompute its Apply button.
  if (m_modified == modified) return;
  m_modified = modified;
  emit modifiedChanged(modified);
}

void CNSFlexPropertyPage::GrowToLayout(int width) {
  QLayout* l = layout();
  if (!l) return;
  l->activate();
  // A given width starts again from the designed height, so an earlier, taller result can shrink:
  // designed 400 by 300 and grown to 400 by 500, a width of 700 needing 350 gives 700 by 350.
  const QSize base = width > 0 ? QSize(std::max(width, m_designSize.width()), m_designSize.height()) : m_layout->BaseSize();
  width = std::max(base.width(), l->minimumSize().width());
  const int needed = l->hasHeightForWidth() ? l->heightForWidth(width) : l->sizeHint().height();
  const QSize grown(width, std::max(base.height(), needed));
  if (grown == m_layout->BaseSize()) return;
  // The base size is set before the resize, so the resulting resize event sees no growth and moves
  // no registered control.
  m_layout->SetBaseSize(grown.width(), grown.height());
  setMinimumSize(grown);
  resize(grown);
}

void CNSFlexPropertyPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_layout->Apply(e->size().width(), e->size().height());
}

void CNSFlexPropertyPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!m_shown) {
    m_shown = true;
    OnInitDialog();
  }
  OnSetActive();
}

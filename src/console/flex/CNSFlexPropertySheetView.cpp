/*
 * Hosts one modeless property sheet in a scroll area and keeps it at least as large as the minimum
 * size it took at initialisation. Pages are added through GetSheet first. OnInitialUpdate then
 * lays the sheet out, records that size in m_scrollSize and puts the sheet into the scroll area;
 * later resizes go through FitSheet.
 */
#include "console/flex/CNSFlexPropertySheetView.h"

#include <QResizeEvent>
#include <QScrollBar>

#include "console/flex/CNSFlexPropertyPage.h"

CNSFlexPropertySheetView::CNSFlexPropertySheetView(QWidget* parent)
    : QScrollArea(parent),
      m_sheet(std::make_unique<CNSFlexPropertySheet>(QString(), nullptr, 0, 0, CNSFlexPropertySheet::kModeless)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setFocusPolicy(Qt::StrongFocus);
}

CNSFlexPropertySheetView::~CNSFlexPropertySheetView() {
  // The sheet is owned here, not by the scroll area.
  if (widget() == m_sheet.get()) takeWidget();
}

void CNSFlexPropertySheetView::OnInitialUpdate() {
  m_sheet->OnInitDialog();
  m_scrollSize = m_sheet->MinimumSheetSize();
  setWidget(m_sheet.get());
  m_sheet->show();
  FitSheet();
  if (auto* frame = qobject_cast<CNSFlexMDIChildWnd*>(parentWidget())) frame->OnFixMinSize();
}

void CNSFlexPropertySheetView::OnUpdate(QObject* sender, quintptr hint, quintptr item) {
  for (int i = 0; i < m_sheet->GetPageCount(); ++i) {
    CNSFlexPropertyPage* page = m_sheet->GetPage(i);
    if (page->WasShown()) page->OnDocumentUpdate(sender, hint, item);
  }
}

void CNSFlexPropertySheetView::FitSheet() {
  // Resize events that come before OnInitialUpdate find no size here and leave the sheet alone.
  if (m_scrollSize.isEmpty()) return;
  // Each direction is decided separately: a 400 x 300 minimum in a 600 x 200 area gives a 600 x
  // 300 sheet.
  const QSize area = maximumViewportSize();
  m_sheet->resize(std::max(m_scrollSize.width(), area.width()), std::max(m_scrollSize.height(), area.height()));
}

void CNSFlexPropertySheetView::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  if (!window()->isMinimized()) FitSheet();
}

void CNSFlexPropertySheetView::focusInEvent(QFocusEvent* e) {
  QScrollArea::focusInEvent(e);
  m_sheet->setFocus();
}

int CNSFlexMDIChildWnd::OnFixMinSize() {
  m_minTrack = size();
  setMinimumSize(m_minTrack);
  return 1;
}

#pragma once
// A view that shows one modeless flexible sheet filling it. The sheet grows with the view; a
// view smaller than the sheet's first size scrolls instead of shrinking it.
#include <QScrollArea>
#include <memory>

#include "console/flex/CNSFlexPropertySheet.h"

class CNSFlexPropertySheetView : public QScrollArea {
  Q_OBJECT

 public:
  explicit CNSFlexPropertySheetView(QWidget* parent = nullptr);
  ~CNSFlexPropertySheetView() override;

  CNSFlexPropertySheet* GetSheet() const { return m_sheet.get(); }
  // Shows the sheet in the view once its pages are added; the frame may take the sheet's size
  // as its smallest.
  virtual void OnInitialUpdate();
  // Passes a document change to every page whose window was shown.
  virtual void OnUpdate(QObject* sender, quintptr hint, quintptr item);
  QSize ScrollSize() const { return m_scrollSize; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  void FitSheet();

  std::unique_ptr<CNSFlexPropertySheet> m_sheet;
  QSize m_scrollSize;
};

// A frame that takes its size at the time the view asks as its smallest size.
class CNSFlexMDIChildWnd : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  // Stores the current size as the minimum tracking size; returns 1.
  int OnFixMinSize();
  QSize MinTrackSize() const { return m_minTrack; }

 private:
  QSize m_minTrack;
};

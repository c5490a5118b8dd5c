#include "uikit/customize/TKMenuListBox.h"

#include <QMouseEvent>

#include "uikit/frame/TKToolBarManager.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// The source of a dragged menu command: a bar that is never shown and drags its one button as a
// copy, so that the drop goes the way of a drop from any bar.
class CommandSource : public TKCustomToolBar {
 public:
  BOOL IsCopyDrag() const override { return TRUE; }
  void FitToParent() override {}
  // A plain button of the standard size for the command, its top-left corner at `client`.
  void MakeButton(UINT id, QPoint client) {
    RemoveAllButtons();
    auto* b = new TKBarButton;
    b->m_nID = id;
    b->m_pBar = this;
    b->m_cx = 23;
    b->m_cy = 22;
    b->SetPosition(client.x(), client.y());
    m_buttons.push_back(b);
  }
};

}  // namespace

TKMenuListBox::TKMenuListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::StyledPanel);
}

TKMenuListBox::~TKMenuListBox() {
  if (m_pSource && TKWnd::GetCapture()) TKWnd::CancelMode();
}

void TKMenuListBox::AddCommand(const QString& text, UINT id) {
  auto* it = new QListWidgetItem(text, this);
  it->setData(Qt::UserRole, QVariant::fromValue<uint>(id));
}

UINT TKMenuListBox::CommandAt(int row) const {
  const QListWidgetItem* it = item(row);
  return it ? it->data(Qt::UserRole).toUInt() : 0;
}

int TKMenuListBox::ItemFromPoint(QPoint point) const {
  if (TKGetSystemMajorVersion() < 4) {
    for (int i = 0; i < count(); ++i)
      if (visualItemRect(item(i)).contains(point)) return i;
    return -1;
  }
  const QModelIndex index = indexAt(point);
  return index.isValid() ? index.row() : -1;
}

void TKMenuListBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QListWidget::mousePressEvent(e);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const QPoint point = e->position().toPoint();
  const int row = ItemFromPoint(point);
  if (row < 0) return;
  setCurrentRow(row);
  if (!m_pManager) return;
  const UINT id = CommandAt(row);
  // Taking the selection from another bar empties the description: the command's comes after.
  StartDrag(id, point);
  emit commandPressed(id);
}

void TKMenuListBox::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void TKMenuListBox::StartDrag(UINT id, QPoint point) {
  if (!m_pSource) {
    auto* source = new CommandSource;
    source->SetSite(m_pManager);
    source->m_pBarManager = m_pManager;
    source->SetBmpMgr(m_pManager->GetBmpMgr());
    if (!source->Create(viewport(), QString(), WS_CHILD, 0, 0)) {
      delete source;
      return;
    }
    source->hide();
    m_pSource = source;
  }
  auto* source = static_cast<CommandSource*>(m_pSource.data());
  source->setGeometry(viewport()->rect());
  const QPoint client = source->ScreenToClient(viewport()->mapToGlobal(point));
  source->MakeButton(id, client);
  source->DragButton(0, client);
}

#pragma once
// A frame with dock bars, a toolbar manager stand-in and a strip of button images, for the
// toolbar and bitmap-menu tests and their pictures.
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <map>
#include <vector>

#include "uikit/bars/TKDockBar.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKCmdUI.h"
#include "uikit/toolbars/TKCustomToolBar.h"
#include "uikit/toolbars/TKSplitButton.h"

// The commands with images, in strip order: the console's.
inline const std::vector<UINT>& StripIds() {
  static const std::vector<UINT> ids = {32775, 32798, 32776, 57689, 57667, 32787, 32771, 32796,
                                        32799, 32809, 32810, 32811, 32812, 32813, 32825};
  return ids;
}

// A strip of 16 x 15 images on the light grey that maps to the button face: a black-framed
// square in a colour of its own per image, a down arrow for the arrow commands.
inline QImage MakeStrip() {
  const int n = int(StripIds().size());
  QImage strip(16 * n, 15, QImage::Format_RGB32);
  strip.fill(QColor(192, 192, 192));
  QPainter p(&strip);
  for (int i = 0; i < n; ++i) {
    const int x = i * 16;
    const UINT id = StripIds()[size_t(i)];
    if (id == 32811 || id == 32813) {
      for (int k = 0; k < 4; ++k) p.fillRect(QRect(x + 4 + k, 5 + k, 7 - 2 * k, 1), Qt::black);
      continue;
    }
    const QColor c = QColor::fromHsv((i * 47) % 360, 200, 220);
    p.fillRect(QRect(x + 2, 2, 12, 11), Qt::black);
    p.fillRect(QRect(x + 3, 3, 10, 9), c);
    p.fillRect(QRect(x + 5, 5, 4, 3), Qt::white);
  }
  return strip;
}

class ToolTestFrame;

// What a toolbar manager does for its bars, reduced to what the bars ask of it.
class TestSite : public TKToolBarSite {
 public:
  explicit TestSite(TKFrameBase* frame) : m_frame(frame) {
    // As a program's resource: loaded with the colours mapped, the large images stretched.
    TKRegisterBitmapResource(139, MakeStrip());
    m_store = new TKBmpMgr;
    m_store->AddBitmap(139, 0, StripIds().data(), int(StripIds().size()));
    m_map[0].cls = &TKSplitButton::classTKSplitButton;
    m_map[0].id = 32809;
    m_map[0].words[0] = 32811;
    m_map[0].words[1] = 32811;
    m_map[1].cls = &TKSplitButton::classTKSplitButton;
    m_map[1].id = 32812;
    m_map[1].words[0] = 32813;
    m_map[1].words[1] = 32813;
  }
  ~TestSite() override { m_store->Release(); }
  const TKButtonTypeEntry* GetButtonTypeMap() const override { return m_map; }
  TKBarDrawCache* GetDrawCache() override { return &m_cache; }
  void BarNotify(TKCustomToolBar* bar, int code) override { m_notes.push_back({bar->GetDlgCtrlID(), code}); }
  TKCustomToolBar* GetSelectionBar() const override { return m_selection; }
  void SetSelectionBar(TKCustomToolBar* bar) override { m_selection = bar; }
  void BroadcastStyleChange(UINT id, int code, DWORD mask, DWORD bits) override {
    for (TKCustomToolBar* b : Bars()) b->ApplyStyleChange(id, code, mask, bits);
  }
  TKCustomToolBar* FindDropTarget(const QRect& screen) override {
    for (TKCustomToolBar* b : Bars()) {
      if (!b->isVisible()) continue;
      QRect r = b->GetWindowRect();
      if (b->IsFloating()) r = static_cast<TKWnd*>(b->m_pDockBar->parentWidget())->GetWindowRect();
      if (r.intersects(screen)) return b;
    }
    return nullptr;
  }
  TKCustomToolBar* NewUserToolBar(const QString& name) override {
    UINT id = TKID_FIRST_USERTOOLBAR;
    while (m_frame->GetControlBar(id)) ++id;
    TKCustomToolBar* bar = MakeBar(id, name.isEmpty() ? QString("ToolBar%1").arg(id - 0xE81F) : name);
    bar->SetAutoDelete(TRUE);
    return bar;
  }
  QRect ExclusionRect() const override { return m_exclusion; }

  TKCustomToolBar* MakeBar(UINT id, const QString& title, DWORD exStyle = 0x300) {
    auto* bar = new TKCustomToolBar;
    bar->SetSite(this);
    bar->SetBmpMgr(m_store);
    bar->Create(m_frame, title, 0x50002804 | CBRS_TOOLTIPS, exStyle, id);
    bar->EnableDocking(CBRS_ALIGN_ANY);
    return bar;
  }
  std::vector<TKCustomToolBar*> Bars() const {
    std::vector<TKCustomToolBar*> out;
    for (TKBarBase* b : m_frame->ControlBars())
      if (auto* t = qobject_cast<TKCustomToolBar*>(b)) out.push_back(t);
    return out;
  }

  TKFrameBase* m_frame;
  TKBmpMgr* m_store;
  TKButtonTypeEntry m_map[3];
  TKBarDrawCache m_cache;
  TKCustomToolBar* m_selection = nullptr;
  std::vector<std::pair<UINT, int>> m_notes;
  QRect m_exclusion;
};

// A frame that answers the command update step (every command enabled unless listed) and
// records the commands and notifications its bars send.
class ToolTestFrame : public TKFrameBase {
 public:
  std::map<UINT, bool> enabled;
  std::map<UINT, int> checks;
  std::vector<UINT> commands;
  std::vector<std::pair<int, int>> notes;  // code, command
  std::vector<UINT> prompts;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (message == TKCmdUI::Message()) {
      auto* ui = reinterpret_cast<TKCmdUI*>(lParam);
      auto e = enabled.find(ui->m_nID);
      ui->Enable(e == enabled.end() || e->second);
      auto c = checks.find(ui->m_nID);
      if (c != checks.end()) ui->SetCheck(c->second);
      result = TRUE;
      return true;
    }
    if (message == WM_COMMAND) {
      commands.push_back(LOWORD(wParam));
      result = 0;
      return true;
    }
    if (message == WM_NOTIFY) {
      auto* rec = reinterpret_cast<TKNMBARBUTTON*>(lParam);
      notes.push_back({rec->hdr.code, rec->iItem});
      result = 0;
      return true;
    }
    if (message == WM_SETMESSAGESTRING) {
      prompts.push_back(UINT(wParam));
      return true;
    }
    return TKFrameBase::OnMessage(message, wParam, lParam, result);
  }
};

struct ToolBarFixture {
  explicit ToolBarFixture(QRect where = QRect(40, 40, 640, 420)) {
    frame = new ToolTestFrame;
    frame->CreateEx(0, WS_VISIBLE, where, nullptr, 1);
    frame->EnableDocking(CBRS_ALIGN_ANY);
    view = new QLabel("View");
    view->setAlignment(Qt::AlignCenter);
    view->setAutoFillBackground(true);
    view->setStyleSheet("background: white;");
    frame->SetView(view);
    site = new TestSite(frame);
    exposed = QTest::qWaitForWindowExposed(frame);
  }
  ~ToolBarFixture() {
    TKWnd::ReleaseCapture();
    delete frame;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete site;
  }
  // A bar docked on `side` with the buttons (0 a separator).
  TKCustomToolBar* Docked(UINT id, const std::vector<UINT>& buttons, UINT side = AFX_IDW_DOCKBAR_TOP,
                          DWORD exStyle = 0x300) {
    TKCustomToolBar* bar = site->MakeBar(id, QString("Bar %1").arg(id), exStyle);
    bar->SetButtons(buttons.data(), int(buttons.size()));
    frame->DockControlBar(bar, side);
    frame->RecalcLayout();
    return bar;
  }
  static void Idle() {
    QCoreApplication::sendPostedEvents();
    TKWnd::RunIdle();
  }
  // A button's centre in the bar's widget coordinates.
  static QPoint At(TKCustomToolBar* bar, int index, QPoint offset = QPoint()) {
    QRect r;
    bar->GetItemRect(index, &r);
    return r.center() + bar->ClientRectInWidget().topLeft() + offset;
  }
  ToolTestFrame* frame;
  QLabel* view;
  TestSite* site;
  bool exposed = false;
};

// The console's default toolbar.
inline std::vector<UINT> DefaultButtons() { return {32775, 0, 32809, 32812, 0, 57689, 0, 32771, 57667}; }

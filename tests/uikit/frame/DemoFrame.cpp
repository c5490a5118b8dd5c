/*
 * Sets up and runs a demo main window with three toolbars, a menu bar and a customize sheet.
 * RegisterResources stores the menu, texts, shortcuts, icon and button pictures under ids that
 * OnCreate then loads from, so it has to run before the window is created. OnCreate adds the
 * default bars first and then lays the state saved under the profile name over them; closeEvent
 * writes that state back. Commands arrive in OnMessage, where a handler from m_handlers goes
 * before the built-in actions. The callbacks and LayoutReport let a caller follow the window from
 * outside.
 */
#include "uikit/frame/DemoFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

#include "uikit/customize/CCustomizeSheet.h"
#include "uikit/customize/TKToolBarsDialog.h"
#include "uikit/customize/TKToolBarCmdPage.h"
#include "uikit/customize/TKToolBarListPage.h"
#include "uikit/menus/TKBmpMgr.h"
#include "uikit/toolbars/TKCmdUI.h"

namespace {

// Commands with images, in the strip's order.
const UINT kImageIds[] = {32775, 32798, 32776, 57667, 32787, 32771, 32796, 32799, 32809, 32810, 32825};
// Both the strip's width and the number of pictures loaded in OnCreate come from this count:
// eleven ids make a strip 176 pixels wide. Picture i belongs to kImageIds[i], so reordering the
// ids moves the pictures with them, and an id without a case of its own gets the question mark.
constexpr int kImageCount = int(sizeof(kImageIds) / sizeof(kImageIds[0]));

// The 0 takes a place in the list without being a command, so the length passed to
// AddDefaultToolBar is 5 for four commands.
const UINT kStandard[] = {32775, 32798, 32776, 0, 57667};
const UINT kEdit[] = {32787, 32771, 32796};
const UINT kReports[] = {32799, 0, 32809, 32810, 32825};

// 16 x 15 pictures on the grey that maps to the button face.
QImage ImageStrip() {
  QImage strip(16 * kImageCount, 15, QImage::Format_RGB32);
  strip.fill(QColor(192, 192, 192));
  QPainter p(&strip);
  // Smoothed edges would blend ink with the background into shades that are no longer the exact
  // grey to be mapped. The ring, the pie and the question mark switch smoothing on for themselves.
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor ink(40, 40, 40);
  for (int i = 0; i < kImageCount; ++i) {
    // Paired with restore() after the switch. Without it the offsets would add up, putting the
    // third picture at 0 + 16 + 32 = 48 instead of 32, and pens, brushes and smoothing would leak
    // into the next picture.
    p.save();
    p.translate(i * 16, 0);
    switch (kImageIds[i]) {
      case 32775:  // new: a sheet with a folded corner
        p.fillRect(3, 1, 9, 13, Qt::white);
        p.setPen(ink);
        p.drawPolyline(QPolygon({QPoint(3, 1), QPoint(9, 1), QPoint(12, 4), QPoint(12, 13), QPoint(3, 13), QPoint(3, 1)}));
        p.drawLine(9, 1, 9, 4);
        p.drawLine(9, 4, 12, 4);
        break;
      case 32798:  // open: a folder
        p.fillRect(1, 4, 13, 9, QColor(230, 190, 70));
        p.setPen(ink);
        // An outline one pixel wide covers one pixel more than the size given, so 12 by 8 here
        // frames the 13 by 9 fill exactly.
        p.drawRect(1, 4, 12, 8);
        p.drawLine(2, 3, 6, 3);
        break;
      case 32776:  // save: a disk
        p.fillRect(2, 2, 12, 11, QColor(50, 80, 160));
        p.fillRect(4, 2, 8, 4, Qt::white);
        p.fillRect(5, 9, 6, 4, QColor(200, 200, 200));
        break;
      case 57667:  // print: a printer
        p.fillRect(4, 1, 8, 5, Qt::white);
        p.fillRect(1, 6, 14, 6, QColor(110, 110, 110));
        p.fillRect(4, 10, 8, 4, Qt::white);
        p.setPen(ink);
        p.drawRect(4, 1, 7, 4);
        break;
      case 32787:  // cut: scissors
        p.setPen(QPen(ink, 1));
        p.drawLine(5, 1, 9, 9);
        p.drawLine(10, 1, 6, 9);
        p.drawEllipse(2, 9, 4, 4);
        p.drawEllipse(9, 9, 4, 4);
        break;
      case 32771:  // copy: two sheets
        p.fillRect(1, 1, 8, 10, Qt::white);
        p.setPen(ink);
        p.drawRect(1, 1, 7, 9);
        // Filled after the first sheet's outline is drawn, so that the second sheet hides the
        // corner it overlaps.
        p.fillRect(6, 4, 8, 10, Qt::white);
        p.drawRect(6, 4, 7, 9);
        break;
      case 32796:  // paste: a clipboard
        p.fillRect(2, 2, 11, 12, QColor(160, 110, 60));
        p.fillRect(5, 5, 8, 9, Qt::white);
        p.fillRect(5, 1, 5, 3, QColor(110, 110, 110));
        break;
      case 32799:  // refresh: a green ring
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(30, 140, 60), 2));
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
        // runs from 30 to 330 degrees and leaves a gap of 60 at the right, where the small block
        // marks the end.
        p.drawArc(QRect(2, 2, 11, 11), 30 * 16, 300 * 16);
        p.fillRect(11, 1, 3, 4, QColor(30, 140, 60));
        break;
      case 32809:  // a bar chart
        p.fillRect(2, 8, 3, 6, QColor(200, 60, 60));
        p.fillRect(6, 4, 3, 10, QColor(60, 120, 200));
        p.fillRect(10, 6, 3, 8, QColor(60, 170, 90));
        break;
      case 32810:  // a pie
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(QColor(230, 160, 40));
        p.setPen(Qt::NoPen);
        p.drawPie(QRect(1, 1, 13, 13), 0, 270 * 16);
        p.setBrush(QColor(60, 120, 200));
        // The first pie leaves out the lower right quarter, from 270 to 360 degrees. This one
        // fills it, shifted one pixel right and one up so that the slice stands apart.
        p.drawPie(QRect(2, 0, 13, 13), 270 * 16, 90 * 16);
        break;
      default:  // help: a question mark in a circle
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(QColor(50, 90, 190));
        p.setPen(Qt::NoPen);
        p.drawEllipse(1, 0, 14, 14);
        p.setPen(Qt::white);
        QFont f("DejaVu Sans");
        // A size in pixels keeps the mark inside the 14 pixel circle whatever the screen's
        // resolution.
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(1, 0, 14, 14), Qt::AlignCenter, "?");
        break;
    }
    p.restore();
  }
  return strip;
}

// Builds a new menu tree on each call; RegisterResources registers the function itself, not a
// finished menu. Each popup must be filled before it is moved into the bar, as its pointer is null
// afterwards. The text after a tab is a label: what makes Ctrl+N send 32775 is the accelerator
// table, so change the two together.
std::unique_ptr<TKMenu> MainMenu() {
  auto menu = std::make_unique<TKMenu>();
  auto file = std::make_unique<TKMenu>();
  file->AppendMenu(MF_STRING, 32775, "&New\tCtrl+N");
  file->AppendMenu(MF_STRING, 32798, "&Open...\tCtrl+O");
  file->AppendMenu(MF_STRING, 32776, "&Save\tCtrl+S");
  file->AppendMenu(MF_SEPARATOR, 0, QString());
  file->AppendMenu(MF_STRING, 57667, "&Print...\tCtrl+P");
  file->AppendMenu(MF_SEPARATOR, 0, QString());
  file->AppendMenu(MF_STRING, DemoFrame::ID_APP_EXIT, "E&xit\tCtrl+Q");
  menu->AppendPopup("&File", std::move(file));
  auto edit = std::make_unique<TKMenu>();
  edit->AppendMenu(MF_STRING, 32787, "Cu&t\tCtrl+X");
  edit->AppendMenu(MF_STRING, 32771, "&Copy\tCtrl+C");
  edit->AppendMenu(MF_STRING, 32796, "&Paste\tCtrl+V");
  menu->AppendPopup("&Edit", std::move(edit));
  auto view = std::make_unique<TKMenu>();
  view->AppendMenu(MF_STRING, DemoFrame::ID_DEMO_TOOLBARS, "&Toolbars...");
  view->AppendMenu(MF_STRING, 32799, "&Refresh\tF5");
  view->AppendMenu(MF_STRING, DemoFrame::ID_DEMO_CUSTOMIZE, "&Customize...");
  menu->AppendPopup("&View", std::move(view));
  auto reports = std::make_unique<TKMenu>();
  reports->AppendMenu(MF_STRING, 32809, "&Pages by printer");
  reports->AppendMenu(MF_STRING, 32810, "&Share by group");
  menu->AppendPopup("&Reports", std::move(reports));
  auto help = std::make_unique<TKMenu>();
  help->AppendMenu(MF_STRING, 32825, "&About");
  menu->AppendPopup("&Help", std::move(help));
  return menu;
}

}  // namespace

void DemoFrame::RegisterResources() {
  TKRegisterMenuResource(kResource, MainMenu);
  TKRegisterStringResource(kResource, "Toolkit demo\nDemo");
  // The commands' descriptions, shown by the customize sheet.
  for (const auto& [id, text] : std::initializer_list<std::pair<UINT, const char*>>{
           {32775, "Creates a new document\nNew"}, {32798, "Opens a document\nOpen"},
           {32776, "Saves the document\nSave"}, {57667, "Prints the document\nPrint"},
           {32787, "Cuts the selection\nCut"}, {32771, "Copies the selection\nCopy"},
           {32796, "Pastes the clipboard\nPaste"}, {32799, "Shows the latest figures\nRefresh"},
           {32809, "Pages printed by each printer\nPages by printer"},
           {32810, "Each group's share of the pages\nShare by group"}, {32825, "About the demo\nAbout"}})
    TKRegisterStringResource(id, text);
  TKRegisterAcceleratorResource(kResource, {{Qt::Key_N, Qt::ControlModifier, 32775},
                                            {Qt::Key_O, Qt::ControlModifier, 32798},
                                            {Qt::Key_S, Qt::ControlModifier, 32776},
                                            {Qt::Key_P, Qt::ControlModifier, 57667},
                                            {Qt::Key_Q, Qt::ControlModifier, ID_APP_EXIT},
                                            {Qt::Key_F5, Qt::NoModifier, 32799}});
  QImage icon(32, 32, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels; clearing them first leaves the area around the rounded
  // square see-through.
  icon.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is turned into a pixmap below.
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(QColor(50, 90, 190));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    p.fillRect(QRect(9, 8, 14, 17), Qt::white);
  }
  TKRegisterIconResource(kResource, QIcon(QPixmap::fromImage(icon)));
  TKRegisterBitmapResource(kImages, ImageStrip());
}

DemoFrame::DemoFrame(std::string profileName) : m_profile(std::move(profileName)) {
  SetToolBarManager(std::make_unique<TKToolBarManager>(this));
  SetMenuBar(new TKMenuBar);
  EnableBitmapMenus(TRUE, TRUE);
  // The same id is answered in OnMessage by opening the sheet, unless m_handlers has a handler for
  // it.
  SetCustomizeCommand(ID_DEMO_CUSTOMIZE);
}

int DemoFrame::OnCreate() {
  // The base class goes first, and its failure is passed on before any bar is added.
  if (TKFrameWnd::OnCreate() == -1) return -1;
  TKToolBarManager* m = GetToolBarManager();
  m->LoadButtonBitmaps(kImages, 0, kImageIds, kImageCount);
  const UINT menus[] = {kResource};
  m->SetMenuBarMenus(1, menus);
  m->AddDefaultToolBar(kStandardBar, "Standard", 5, kStandard, CBRS_ALIGN_ANY, AFX_IDW_DOCKBAR_TOP, 0, TRUE, TRUE);
  // The seventh argument names the bar added just before: Edit refers to Standard, and Reports to
  // Edit. Keep the calls in this order.
  m->AddDefaultToolBar(kEditBar, "Edit", 3, kEdit, CBRS_ALIGN_ANY, AFX_IDW_DOCKBAR_TOP, kStandardBar, TRUE, TRUE);
  m->AddDefaultToolBar(kReportsBar, "Reports", 5, kReports, CBRS_ALIGN_ANY, AFX_IDW_DOCKBAR_TOP, kEditBar, TRUE,
                       TRUE);
  EnableDocking(CBRS_ALIGN_ANY);
  m->EnableCoolLook(TRUE, 0x300);
  auto* view = new QWidget(this);
  // Qt does not paint a plain child widget's own background unless asked, so without this the
  // white set below would not show.
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, Qt::white);
  view->setPalette(pal);
  SetView(view);
  // Loading comes after the bars exist and docking is enabled, so there is something to apply the
  // saved layout to. Both loads use the profile name that closeEvent saves under, and the layout
  // is recalculated last to take in what they changed.
  LoadBarState(m_profile);
  m->LoadState(m_profile);
  RecalcLayout();
  return 0;
}

// The return value says whether the message was dealt with, while result carries the answer to the
// sender. Messages other than the two handled here go to the base class.
bool DemoFrame::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == TKCmdUI::Message()) {
    // Every command of the demo can run (most do nothing).
    auto* ui = reinterpret_cast<TKCmdUI*>(lParam);
    if (ui) ui->Enable(TRUE);
    // The answer is 1 when a command object came with the message and 0 when lParam was null.
    result = ui != nullptr;
    return true;
  }
  if (message == WM_COMMAND) {
    const UINT id = LOWORD(wParam);
    auto it = m_handlers.find(id);
    // A registered handler replaces the built-in action: one for ID_APP_EXIT, for example, means
    // close() is not called here. An entry whose handler is empty falls through to the built-in
    // branches.
    if (it != m_handlers.end() && it->second) {
      it->second();
    } else if (id == ID_DEMO_CUSTOMIZE) {
      Customize();
    } else if (id == ID_DEMO_TOOLBARS) {
      // The toolbars list on its own; its Customize... (or a new toolbar) goes on to the sheet.
      TKToolBarsDialog dialog(GetToolBarManager(), this);
      if (dialog.DoModal() == int(TKIDC_CUSTOMIZE)) Customize();
    } else if (id == ID_APP_EXIT) {
      // Goes through closeEvent, so leaving by the menu saves the state as closing the window
      // does.
      close();
    }
    // Every command counts as handled, even an id that matched nothing, so the base class gets no
    // WM_COMMAND from here.
    result = 0;
    return true;
  }
  return TKFrameWnd::OnMessage(message, wParam, lParam, result);
}

void DemoFrame::closeEvent(QCloseEvent* e) {
  // During customizing nothing is saved and onClosed is not called; the base class alone decides
  // what becomes of the event.
  if (GetToolBarManager()->IsInCustomizeMode()) {
    TKFrameWnd::closeEvent(e);
    return;
  }
  // The state is written before the base class has decided, so it is stored even if the close is
  // then refused. onClosed waits until the event is accepted.
  SaveBarState(m_profile);
  GetToolBarManager()->SaveState(m_profile);
  TKFrameWnd::closeEvent(e);
  if (e->isAccepted() && onClosed) onClosed();
}

QString DemoFrame::LayoutReport() const {
  auto hex = [](UINT id) { return QString::number(id, 16).toUpper(); };
  auto rect = [](const QRect& r) { return QString("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
  QString out = "frame rect=" + rect(geometry()) + "\n";
  std::vector<TKCustomToolBar*> bars = GetToolBarManager()->ToolBars();
  // Sorting by id makes the report independent of the manager's order. The vector is a local copy,
  // so the manager's own list stays as it was.
  std::sort(bars.begin(), bars.end(), [](auto* a, auto* b) { return a->GetDlgCtrlID() < b->GetDlgCtrlID(); });
  for (TKCustomToolBar* bar : bars) {
    QString place;
    // The null test must come first, since the last branch reads the dock bar's id through this
    // pointer.
    if (!bar->m_pDockBar)
      place = "none";
    else if (bar->IsFloating())
      place = "float " + rect(bar->window()->geometry());
    else
      place = "dock " + hex(bar->m_pDockBar->GetDlgCtrlID());
    // Each arg() fills the lowest numbered marker left, so the calls have to follow the order %1
    // to %5. For a floating bar, place holds the rectangle of its window and rect that of the bar
    // itself.
    out += QString("bar %1 %2 visible=%3 buttons=%4 rect=%5\n")
               .arg(hex(bar->GetDlgCtrlID()))
               .arg(place)
               .arg(bar->IsVisible() ? 1 : 0)
               .arg(bar->GetButtonCount())
               .arg(rect(bar->GetWindowRect()));
  }
  return out;
}

int DemoFrame::Customize() {
  // Every command with an image, as the customize sheet's palette.
  static const UINT kPalette[] = {32775, 32798, 32776, 0, 57667, 0, 32787, 32771, 32796, 0, 32799, 32809, 32810, 32825};
  TKToolBarManager* m = GetToolBarManager();
  CCustomizeSheet sheet(this);
  auto* list = new TKToolBarListPage;
  list->SetManager(m);
  sheet.AddPage(list);
  auto* buttons = new TKToolBarCmdPage(TKIDD_TOOLBAR_CMDPAGE);
  buttons->SetManager(m);
  buttons->AddButtonGroup("Commands", int(sizeof(kPalette) / sizeof(kPalette[0])), kPalette);
  buttons->AddMenuButtonGroup("Menu");
  sheet.AddPage(buttons);
  // The timer cannot fire until DoModal below runs its event loop, so the callback meets a sheet
  // that is already running. Capturing the local sheet by reference works because DoModal blocks
  // until the sheet ends, and naming the sheet as context drops the call if it is destroyed first.
  if (onCustomizeShown) QTimer::singleShot(0, &sheet, [this, &sheet] { onCustomizeShown(sheet); });
  const int result = sheet.DoModal();
  if (onCustomizeEnded) onCustomizeEnded(result);
  return result;
}

/*
 * Shows a TKMenu through a QMenu and translates between Qt's events and the menu messages a window
 * expects. Just before it is shown, the pop-up lets its owner update the model and then rebuilds
 * its actions from it. Each action carries only its item's position, by which the style, the hover
 * handler and the key handler find the item again. TrackPopupMenu blocks until the menu closes and
 * then returns or posts the chosen command. The model is not owned here, so it is checked with
 * IsMenu after any step that could have deleted it.
 */
#include "uikit/menus/TKMenuPopup.h"

#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include "uikit/menus/TKBmpMenuPlugIn.h"
#include "uikit/wnd/TKDraw.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

// The pop-up of the innermost TrackPopupMenu call; sub-menus do not change it.
QPointer<TKMenuPopup> g_current;

// Owner-drawn items carry their position in the action text behind this mark, so that the
// style can ask the owner about the right item (Qt hands the style no action).
const QChar kMark(0x1);

// The mark followed by "3" gives 3. Text without the mark gives -1, for which ItemAt finds no
// item, so the style falls back to its other branches.
int PositionOf(const QString& text) { return text.startsWith(kMark) ? text.mid(1).toInt() : -1; }

// A pop-up menu's raised edge, so that it stands out from a window of the menu's own colour.
class EdgeStyle : public QProxyStyle {
 public:
  // The panel width leaves room for the raised edge that drawPrimitive paints.
  int pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const override {
    if (metric == PM_MenuPanelWidth) return 2;
    return QProxyStyle::pixelMetric(metric, opt, widget);
  }
  void drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                     const QWidget* widget) const override {
    if (element == PE_FrameMenu) {
      QRect r = opt->rect;
      TKDrawEdge(*p, r, EDGE_RAISED, BF_RECT);
      return;
    }
    if (element == PE_PanelMenu) {
      TKFillSolidRect(*p, opt->rect, TKGetSysColor(COLOR_MENU));
      return;
    }
    QProxyStyle::drawPrimitive(element, opt, p, widget);
  }
};

class MenuStyle : public EdgeStyle {
 public:
  MenuStyle() = default;
  QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                         const QWidget* widget) const override {
    // Separators carry no marked text and get a fixed height of 9 instead of being measured by the
    // owner.
    if (type == CT_MenuItem)
      if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt))
        if (mi->menuItemType == QStyleOptionMenuItem::Separator) return QSize(size.width(), 9);
    if (type == CT_MenuItem)
      if (auto* popup = qobject_cast<const TKMenuPopup*>(widget))
        if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
          const int pos = PositionOf(mi->text);
          const TKMenu::Item* item = popup->Menu() ? popup->Menu()->ItemAt(pos) : nullptr;
          if (item && popup->Owner()) {
            TKMEASUREITEMSTRUCT mis;
            // A sub-menu item has no command ID, so the owner sees 0xFFFFFFFF and must tell such
            // items apart by their data.
            mis.itemID = (item->flags & MF_POPUP) ? 0xFFFFFFFF : item->id;
            mis.itemData = item->data;
            // The owner's size counts only if it answers non-zero; otherwise the size is left to
            // Qt.
            if (TKWnd::SendMessage(popup->Owner(), WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis)))
              return QSize(int(mis.itemWidth), int(mis.itemHeight));
          }
        }
    return QProxyStyle::sizeFromContents(type, opt, size, widget);
  }
  void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                   const QWidget* widget) const override {
    if (element == CE_MenuItem)
      if (auto* popup = qobject_cast<const TKMenuPopup*>(widget))
        if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
          const int pos = PositionOf(mi->text);
          TKMenu::Item* item = popup->Menu() ? popup->Menu()->ItemAt(pos) : nullptr;
          if (item) {
            TKDRAWITEMSTRUCT dis;
            dis.itemID = (item->flags & MF_POPUP) ? 0xFFFFFFFF : item->id;
            dis.itemData = item->data;
            dis.hwndItem = popup->Menu();
            dis.hDC = p;
            dis.rcItem = mi->rect;
            // Selection comes from Qt's option, while the other states are read from the model.
            if (mi->state & State_Selected) dis.itemState |= ODS_SELECTED;
            if (item->flags & MF_GRAYED) dis.itemState |= ODS_GRAYED;
            if (item->flags & MF_DISABLED) dis.itemState |= ODS_DISABLED;
            if (item->flags & MF_CHECKED) dis.itemState |= ODS_CHECKED;
            if (item->flags & MF_DEFAULT) dis.itemState |= ODS_DEFAULT;
            // Only owner-drawn items are offered to the owner; string items go straight to
            // DrawPlain.
            const bool drawn = (item->flags & MF_OWNERDRAW) && popup->Owner() &&
                               TKWnd::SendMessage(popup->Owner(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
            // Nobody drew it: the item's text as a plain item.
            if (!drawn) DrawPlain(p, mi->rect, *item, dis.itemState);
            // The arrow is drawn last, so that it lies over whatever the owner or DrawPlain
            // painted.
            if (item->flags & MF_POPUP) DrawArrow(p, mi->rect, dis.itemState);
            return;
          }
        }
    if (element == CE_MenuItem)
      if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt))
        if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
          // An etched line across the middle.
          TKFillSolidRect(*p, mi->rect, TKGetSysColor(COLOR_MENU));
          // In a separator 9 high that starts at 0 the centre is 4, so the shadow line is on row 3
          // and the highlight on row 4.
          const int y = mi->rect.center().y();
          TKFillSolidRect(*p, QRect(mi->rect.left() + 1, y - 1, mi->rect.width() - 2, 1), TKGetSysColor(COLOR_BTNSHADOW));
          TKFillSolidRect(*p, QRect(mi->rect.left() + 1, y, mi->rect.width() - 2, 1), TKGetSysColor(COLOR_BTNHIGHLIGHT));
          return;
        }
    QProxyStyle::drawControl(element, opt, p, widget);
  }
  // A string item as the system draws it: the text after a check-mark column.
  static void DrawPlain(QPainter* p, const QRect& r, const TKMenu::Item& item, UINT state) {
    const bool selected = state & ODS_SELECTED, disabled = state & (ODS_GRAYED | ODS_DISABLED);
    TKFillSolidRect(*p, r, TKGetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    // "Save\tCtrl+S" splits at 4 into the label "Save", drawn on the left, and the accelerator
    // "Ctrl+S", drawn on the right of the same rectangle.
    const int tab = item.text.indexOf('\t');
    const QString label = tab < 0 ? item.text : item.text.left(tab);
    const QString accel = tab < 0 ? QString() : item.text.mid(tab + 1);
    // The margins keep the text clear of the check mark and the arrow: in an item 100 wide the
    // text spans 22 to 76, the mark 0 to 19 and the arrow 87 to 90.
    const QRect text = r.adjusted(22, 0, -23, 0);
    const int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::TextShowMnemonic;
    if (state & ODS_CHECKED) {
      p->setPen(TKColor(TKGetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT)));
      p->drawText(QRect(r.left(), r.top(), 20, r.height()), Qt::AlignCenter, QString(QChar(0x2713)));
    }
    // Disabled wins over selected, so a greyed item keeps its grey text on the highlight colour.
    p->setPen(TKColor(TKGetSysColor(disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT)));
    p->drawText(text, flags | Qt::AlignLeft, label);
    if (!accel.isEmpty()) p->drawText(text, flags | Qt::AlignRight, accel);
  }
  // The sub-menu arrow at the item's right end.
  static void DrawArrow(QPainter* p, const QRect& r, UINT state) {
    const QColor c = TKColor(TKGetSysColor((state & ODS_SELECTED) ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    const int x = r.right() - 12, y = r.center().y();
    // Four columns, 7, 5, 3 and 1 pixels high, form a triangle that points right.
    for (int k = 0; k < 4; ++k) p->fillRect(QRect(x + k, y - 3 + k, 1, 7 - 2 * k), c);
  }
  int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // The action texts are only marks and positions, so a search through them would match digits,
    // not labels; keyPressEvent looks up the mnemonics itself.
    if (hint == SH_Menu_KeyboardSearch) return 0;
    return QProxyStyle::styleHint(hint, opt, widget, ret);
  }
};

}  // namespace

void TKGivePopupEdge(QMenu* menu) {
  auto* style = new EdgeStyle;
  // setStyle does not take ownership, so the menu is made the style's parent and deletes it.
  style->setParent(menu);
  menu->setStyle(style);
}

TKMenuPopup::TKMenuPopup(TKMenu* menu, TKWnd* owner, int index, BOOL sysMenu, QWidget* parent)
    : QMenu(parent), m_menu(menu), m_owner(owner), m_index(index), m_bSysMenu(sysMenu) {
  auto* style = new MenuStyle;
  style->setParent(this);
  setStyle(style);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, TKColor(TKGetSysColor(COLOR_MENU)));
  setPalette(pal);
  connect(this, &QMenu::aboutToShow, this, &TKMenuPopup::OnAboutToShow);
  // Keeps the model's highlight in step with Qt's, which GetHilite later gives to the mnemonic
  // search, and tells the owner about the selection.
  connect(this, &QMenu::hovered, this, [this](QAction* a) {
    const int pos = a ? a->data().toInt() : -1;
    if (!TKMenu::IsMenu(m_menu)) return;
    m_menu->SetHilite(pos);
    if (m_owner) {
      const TKMenu::Item* item = m_menu->ItemAt(pos);
      // As with WM_MENUSELECT on the desktop, the low word is a command's ID but a sub-menu's
      // position.
      const WORD which = item && !(item->flags & MF_POPUP) ? WORD(item->id) : WORD(pos);
      TKWnd::SendMessage(m_owner, WM_MENUSELECT, MAKEWPARAM(which, item ? WORD(item->flags) : 0),
                         reinterpret_cast<LPARAM>(m_menu));
    }
  });
}

TKMenuPopup::~TKMenuPopup() = default;

TKMenuPopup* TKMenuPopup::Current() { return g_current; }

void TKMenuPopup::OnAboutToShow() {
  // The owner must hear of the menu before Rebuild, because its changes to the items are to show
  // in this same opening.
  if (m_owner && TKMenu::IsMenu(m_menu))
    TKWnd::SendMessage(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m_menu),
                       LPARAM(MAKELONG(WORD(m_index), WORD(m_bSysMenu ? 1 : 0))));
  Rebuild();
}

void TKMenuPopup::Rebuild() {
  clear();
  // Asked again here, since the owner's handler may have deleted the menu.
  if (!TKMenu::IsMenu(m_menu)) return;
  m_menu->SetHilite(-1);
  for (int pos = 0; pos < m_menu->GetMenuItemCount(); ++pos) {
    TKMenu::Item* item = m_menu->ItemAt(pos);
    if (item->flags & MF_SEPARATOR) {
      addSeparator()->setData(pos);
      continue;
    }
    // The parent matters: CommandOf uses it to tell which pop-up, and so which model, an action
    // belongs to.
    QAction* a = new QAction(this);
    a->setData(pos);
    a->setText(kMark + QString::number(pos));
    a->setEnabled(!(item->flags & (MF_GRAYED | MF_DISABLED)));
    if (item->flags & MF_POPUP && item->popup)
      a->setMenu(new TKMenuPopup(item->popup.get(), m_owner, pos, FALSE, this));
    addAction(a);
  }
}

// Answers null for a separator, so a key can neither select nor run one.
QAction* TKMenuPopup::ActionAt(int pos) const {
  for (QAction* a : actions())
    if (!a->isSeparator() && a->data().toInt() == pos) return a;
  return nullptr;
}

UINT TKMenuPopup::CommandOf(QAction* action) const {
  if (!action || !TKMenu::IsMenu(m_menu)) return 0;
  // The chosen action may come from a sub-menu, where its position refers to that sub-menu's items
  // and not to this pop-up's.
  auto* popup = qobject_cast<TKMenuPopup*>(action->parent());
  const TKMenu* menu = popup ? popup->m_menu : m_menu;
  if (!TKMenu::IsMenu(menu)) return 0;
  const TKMenu::Item* item = menu->ItemAt(action->data().toInt());
  return item && !(item->flags & (MF_POPUP | MF_SEPARATOR)) ? item->id : 0;
}

void TKMenuPopup::keyPressEvent(QKeyEvent* e) {
  const QString text = e->text();
  // Only a single printable character without Ctrl is taken as a mnemonic; arrows, Return and
  // Escape go to QMenu.
  if (text.size() == 1 && text[0].isPrint() && !(e->modifiers() & Qt::ControlModifier) &&
      TKMenu::IsMenu(m_menu)) {
    // The owner's answer has a position in its low word and an MNC_ code in its high word; 0 means
    // that it left the choice to the lookup below.
    LRESULT r = m_owner ? TKWnd::SendMessage(m_owner, WM_MENUCHAR, MAKEWPARAM(text[0].unicode(), MF_POPUP),
                                             reinterpret_cast<LPARAM>(m_menu))
                        : 0;
    if (r == 0) {
      // The system's own lookup, among the string items.
      std::vector<QChar> mnemonics;
      for (int pos = 0; pos < m_menu->GetMenuItemCount(); ++pos) {
        const TKMenu::Item* item = m_menu->ItemAt(pos);
        const bool plain = !(item->flags & (MF_OWNERDRAW | MF_SEPARATOR | MF_BITMAP));
        // Items that cannot match still add a null character, so that an index in this list stays
        // equal to the item's position.
        mnemonics.push_back(plain ? TKMenuMnemonic(item->text) : QChar());
      }
      const TKMnemonicMatch m = TKFindMnemonic(mnemonics, m_menu->GetHilite(), text[0]);
      if (m.command != MNC_IGNORE) r = LRESULT(MAKELONG(WORD(m.pos), m.command));
    }
    const WORD command = HIWORD(std::uintptr_t(r));
    QAction* a = ActionAt(LOWORD(std::uintptr_t(r)));
    if (a && command == MNC_SELECT) {
      setActiveAction(a);
      return;
    }
    if (a && command == MNC_EXECUTE) {
      setActiveAction(a);
      // A made-up Return lets QMenu run the command or open the sub-menu as it would for the real
      // key; calling the base class directly avoids passing through this handler again.
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QMenu::keyPressEvent(&enter);
      return;
    }
  }
  QMenu::keyPressEvent(e);
}

UINT TKMenuPopup::TrackPopupMenu(TKMenu* menu, UINT flags, QPoint screen, TKWnd* owner) {
  if (!TKMenu::IsMenu(menu)) return 0;
  TKMenuPopup popup(menu, owner, 0, menu->m_bSystemMenu);
  // Menus can be tracked from within a menu's loop, so the outer pop-up is remembered and made
  // current again afterwards.
  QPointer<TKMenuPopup> previous = g_current;
  g_current = &popup;
  QAction* chosen = popup.exec(screen);
  g_current = previous;
  // Must be asked while the pop-up still exists, since its actions are destroyed with it.
  const UINT id = popup.CommandOf(chosen);
  // With TPM_RETURNCMD the caller gets the ID and nothing is posted; otherwise the answer only
  // says whether a command was chosen. Closing without a choice gives 0 either way.
  if (flags & TPM_RETURNCMD) return id;
  // Posted, so that the command runs after this function has returned and the pop-up is gone.
  if (id && owner) TKWnd::PostMessage(owner, WM_COMMAND, MAKEWPARAM(WORD(id), 0), 0);
  return id ? TRUE : FALSE;
}

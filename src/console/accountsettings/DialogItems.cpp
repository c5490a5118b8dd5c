/*
 * Builders for the dialogs' controls, plus two helpers for failed input and mixed check boxes.
 * Each builder creates the control as a child of the given parent, which therefore deletes it, and
 * passes it to Place with its id and rectangle.
 */
#include "console/accountsettings/DialogItems.h"

#include "console/Prompts.h"
#include "console/accountsettings/AccountLogic.h"

namespace accountui {

QLabel* Label(QWidget* parent, int id, const QString& text, const QRect& rect, Qt::Alignment align) {
  auto* l = Place(new QLabel(text, parent), id, rect);
  l->setAlignment(align);
  return l;
}

QGroupBox* Frame(QWidget* parent, int id, const QString& text, const QRect& rect) {
  auto* g = Place(new QGroupBox(text, parent), id, rect);
  // Puts the frame beneath its siblings, so it cannot cover controls made before it.
  g->lower();
  return g;
}

QCheckBox* Check(QWidget* parent, int id, const QString& text, const QRect& rect) {
  return Place(new QCheckBox(text, parent), id, rect);
}

QRadioButton* Radio(QWidget* parent, int id, const QString& text, const QRect& rect) {
  return Place(new QRadioButton(text, parent), id, rect);
}

QPushButton* Button(QWidget* parent, int id, const QString& text, const QRect& rect) {
  auto* b = Place(new QPushButton(text, parent), id, rect);
  // Qt makes buttons in a dialog auto-default; without this, Enter could press whichever one has
  // the focus.
  b->setAutoDefault(false);
  return b;
}

QLineEdit* Edit(QWidget* parent, int id, const QRect& rect, int maxLength) {
  auto* e = Place(new QLineEdit(parent), id, rect);
  e->setMaxLength(maxLength);
  return e;
}

QComboBox* DropList(QWidget* parent, int id, const QRect& rect, const QStringList& items) {
  auto* c = Place(new QComboBox(parent), id, rect);
  c->setMaxVisibleItems(12);
  c->addItems(items);
  // Must follow addItems, because filling an empty combo box selects its first item.
  c->setCurrentIndex(-1);
  return c;
}

// The message comes first, so that the focus set afterwards stays on the control. Selecting the
// text lets the next key replace the bad entry.
void DataExchangeFailed(QWidget* parent, int controlId, int messageId) {
  console::MessageBox(parent, messageId, MessageText(messageId), console::Buttons::Ok, console::Icon::Warning);
  if (QWidget* w = Item(parent, controlId)) {
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  }
}

void ShowMixed(QCheckBox* box) {
  // Shown again while still mixed (the page is filled again): its click is already watched.
  const bool watched = box->isTristate();
  box->setTristate(true);
  // Qt steps a three-state box from partial to checked, then to unchecked.
  box->setCheckState(Qt::PartiallyChecked);
  // The click that leaves the mixed state goes to checked; after it the box has two states.
  if (!watched)
    QObject::connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); }, Qt::SingleShotConnection);
}

}  // namespace accountui

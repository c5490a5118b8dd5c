/*
 * Gives the settings pages their texts, tagged controls, message boxes and radio group handling.
 * The dialog id is the link between the parts: TagItem stores it on a widget, FindItem looks it
 * up, and InstallCurrencyEdit uses it to swap the line edit made by MoneyItem for a currency edit.
 * MoneyItem must therefore run before InstallCurrencyEdit, with the same holder and id. Modal
 * dialogs pass through RunModal, whose runner can be replaced for the whole process.
 */
#include "console/sitesettings/SettingsUi.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <map>

#include "uikit/edits/TKCurrencyEdit.h"

namespace settings {

// An id without an entry gives a null string rather than an error, so a new id needs its line in
// this table too.
QString Text(int id) {
  static const std::map<int, const char*> table = {
      {IDS_SELECT_ITEM, "Please select an item"},
      {IDS_RESTART_SERVICE, "These changes will not take effect until the Varnholt Service has been restarted."},
      {IDS_MESSAGE_CAPTION, "Message"},
      {IDS_ADVANCED_SHEET, "Advanced settings options"},
      {IDS_ACTIONS_SHEET, "Configure Varnholt Actions"},
      {IDS_PAPER_HEADING_ALL, "Select how you would like Varnholt to track the expenses for all printers."},
      {IDS_PAPER_HEADING_ONE, "Select how you would like Varnholt to track the expenses for this printer."},
      {IDS_COL_PAPER_TYPE, "Paper Type"},
      {IDS_COL_SIZE, "Size"},
      {IDS_COL_GREYSCALE, "Greyscale Cost"},
      {IDS_COL_COLOR, "Color Cost"},
      {IDS_COST_PER_PAGE, "Cost Per Page:"},
      {IDS_COST_PER_INCH, "Cost Per Inch:"},
      {IDS_COST_PER_CM, "Cost Per Cm. :"},
      {IDS_CLIENT_TEXT_5,
       "The Authentication Module will pop-up showing the print job information. The user will have the option to "
       "select a Client Account to bill the print job to, or Delete the print job. This will also require the user "
       "to authenticate by entering the Client Account Password if one is set for that Client Account."},
      {IDS_CLIENT_TEXT_6,
       "The Authentication Module will pop-up showing the print job information. The user will have the option to "
       "select a Client Account to bill the print job to, or Delete the print job. This will also require the user "
       "to authenticate by entering their User Password."},
      {IDS_CLIENT_TEXT_7,
       "The Authentication Module will pop-up showing the print job information. The user will have the option to "
       "select a Client Account to bill the print job to, or Delete the print job. This will also require the user "
       "to authenticate by entering their User Name and Password."},
      {AFX_IDP_PARSE_INT, "Please enter an integer."},
      {AFX_IDP_PARSE_REAL, "Please enter a number."},
      {AFX_IDP_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
      {AFX_IDP_PARSE_UINT, "Please enter a positive integer."},
      {IDS_PAPER_NAME_EMPTY, "Please enter a name for the paper type."},
      {IDS_PAPER_NAME_IN_USE, "A paper type of this name exists already. Please enter another name."},
      {IDS_ENTER_COST,
       "The selected printers have different prices. Please enter the price they are all to have."},
      {IDS_PAPER_NAME_SEPARATOR,
       "A paper type name cannot hold the characters ';', '=' or ','. Please enter another name."},
  };
  auto it = table.find(id);
  return it == table.end() ? QString() : QString::fromUtf8(it->second);
}

void TagItem(QWidget* widget, int id) {
  widget->setObjectName(QString::number(id));
  widget->setProperty(TKCurrencyEdit::kDlgCtrlIdProperty, id);
}

// Searches the descendants, not root itself, and returns the first match, so ids should be unique
// below root. The isValid test matters for id 0: an untagged widget's missing property would also
// convert to 0.
QWidget* FindItem(const QWidget* root, int id) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QVariant v = w->property(TKCurrencyEdit::kDlgCtrlIdProperty);
    if (v.isValid() && v.toInt() == id) return w;
  }
  return nullptr;
}

// QString::arg fills the lowest-numbered marker left, so with a1 "1" and a2 "99" the range text
// ends "between 1 and 99.". The test is for null, not empty: an empty but non-null argument still
// fills its marker.
int Message(QWidget* parent, int id, console::Icon icon, const QString& a1, const QString& a2) {
  QString text = Text(id);
  if (!a1.isNull()) text = text.arg(a1);
  if (!a2.isNull()) text = text.arg(a2);
  return console::MessageBox(parent, id, text, console::Buttons::Ok, icon);
}

void RestartNotice(QWidget* parent) {
  console::MessageBox(parent, IDS_RESTART_SERVICE, Text(IDS_RESTART_SERVICE), console::Buttons::Ok,
                      console::Icon::Warning, Text(IDS_MESSAGE_CAPTION));
}

// The zero margins let the holder line up like a bare control. The pointer returned through item
// is the line edit, not the currency edit that later takes its place.
QWidget* MoneyItem(QWidget* parent, int id, QLineEdit** item) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* edit = Item(new QLineEdit(holder), id);
  edit->setAlignment(Qt::AlignRight);
  edit->setMinimumWidth(110);
  layout->addWidget(edit);
  if (item) *item = edit;
  return holder;
}

// On failure the holder's layout is left as it was, though the edit already has its new format. On
// success the edit becomes a child of the holder while the caller still owns it. An owner that
// holds it by value or smart pointer must destroy it before the holder, since Qt deletes children
// along with their parent.
bool InstallCurrencyEdit(TKCurrencyEdit& edit, QWidget* holder, int id, int decimals) {
  QWidget* old = FindItem(holder, id);
  // Measured before the replacement, while the old item is sure to be there, so that the new edit
  // takes the same height.
  const QSize size = old ? old->sizeHint() : QSize(110, 22);
  CurrencyFormat format(true);
  if (decimals >= 0) format.m_DecimalDigits = decimals;
  edit.SetFormat(format);
  if (!edit.ReplaceDialogItem(holder, static_cast<UINT>(id))) return false;
  edit.setMinimumWidth(std::max(110, size.width()));
  edit.setFixedHeight(size.height());
  if (holder->layout()) holder->layout()->addWidget(&edit);
  return true;
}

// All the buttons are visited, so the loop ends with just the one at index checked, or none when
// index is outside 0 to count - 1. Going from button 2 to button 0, both are checked for a moment
// until the loop reaches 2 and clears it.
void SetRadio(QAbstractButton* const* buttons, int count, int index) {
  // Exclusive groups refuse to uncheck their last checked button; unchecking goes around it.
  for (int i = 0; i < count; ++i) {
    QButtonGroup* group = buttons[i]->group();
    // Remembered so that a group which was not exclusive is left that way.
    const bool exclusive = group && group->exclusive();
    if (exclusive) group->setExclusive(false);
    buttons[i]->setChecked(i == index);
    if (exclusive) group->setExclusive(true);
  }
}

int GetRadio(QAbstractButton* const* buttons, int count) {
  for (int i = 0; i < count; ++i)
    if (buttons[i]->isChecked()) return i;
  return -1;
}

}  // namespace settings

#include <QDialog>

namespace settings {
namespace {
// A static inside a function is built on first use, so a runner can be set even while other files'
// globals are still being initialised.
std::function<int(QDialog&)>& ModalRunner() {
  static std::function<int(QDialog&)> runner;
  return runner;
}
}  // namespace

// An empty std::function tests false, which is how a null runner leads back to exec().
int RunModal(QDialog& dialog) { return ModalRunner() ? ModalRunner()(dialog) : dialog.exec(); }

void SetModalRunner(std::function<int(QDialog&)> runner) { ModalRunner() = std::move(runner); }

}  // namespace settings

/*
 * Builds four property pages that edit plain member values of a printer: the tracking option, the
 * group, descriptive texts and the authentication option. The constructors lay out the controls,
 * OnInitDialog fills them from the members, and OnApply calls UpdateData(true) to bring the input
 * back. The members therefore have to be set before OnInitDialog runs and are up to date only
 * after OnApply. Where a page offers radio buttons, the option value is the button's index in
 * m_radios. Flags such as m_bChanged and m_bOptionChosen tell a choice of the user from a value
 * that was merely shown.
 */
#include "console/printerpages/CPrinterAttributePages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/accountsettings/DialogItems.h"
#include "console/sitesettings/SettingsUi.h"

using settings::Item;

namespace {

constexpr QSize kPageSize(470, 420);

// The left margin of 20 sets the text in under the radio button it explains. With the default id
// of 0 the label is left untagged.
QLabel* Explanation(const char* text, QWidget* parent, int id = 0) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setWordWrap(true);
  l->setContentsMargins(20, 0, 0, 4);
  if (id) settings::TagItem(l, id);
  return l;
}

}  // namespace

// ---- CExcludePrinter ----

CExcludePrinter::CExcludePrinter() : CNSFlexPropertyPage(200, QStringLiteral("Advanced Attributes"), kPageSize) {
  // Widgets and layouts belong to their Qt parents, so the raw pointers kept in the members need
  // no delete.
  auto* v = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("Advanced"), this);
  auto* bv = new QVBoxLayout(box);
  m_group = new QButtonGroup(this);
  // The index in m_radios is the value of m_nOption: 0 for the counting engines, 1 for the Windows
  // page count, 2 for exclusion. The control ids do not follow that order, so reordering the array
  // would change what a value means.
  m_radios[0] = Item(new QRadioButton(QStringLiteral("Advanced Counting Engines"), box), IDC_ADVANCED);
  m_radios[1] = Item(new QRadioButton(QStringLiteral("Windows Page Count"), box), IDC_WINDOWS);
  m_radios[2] =
      Item(new QRadioButton(QStringLiteral("Exclude printer from being monitored by Varnholt."), box), IDC_EXCLUDE);
  bv->addWidget(m_radios[0]);
  bv->addWidget(Explanation("This option allows Print Jobs to be tracked by Varnholt Advanced Counting Engines.", box));
  bv->addWidget(Explanation("The data collected will include: Pages, Copies, Page Size, Color/Greyscale, Duplex, and "
                            "Large Format Printer support. This option will allow tracking of any Operating System "
                            "print jobs.",
                            box));
  bv->addWidget(m_radios[1]);
  bv->addWidget(Explanation("This option only allows tracking of the number of pages for single print jobs collected "
                            "from Windows clients.",
                            box));
  bv->addWidget(m_radios[2]);
  bv->addWidget(Explanation("No statistics of printing will be retained.", box));
  for (int i = 0; i < 3; ++i) m_group->addButton(m_radios[i], i);
  v->addWidget(box);
  v->addStretch(1);
  // buttonClicked comes from clicks and not from checking a button in code, so filling the page
  // does not mark it as changed.
  connect(m_group, &QButtonGroup::buttonClicked, this, [this] {
    m_bChanged = true;
    SetModified(true);
  });
}

void CExcludePrinter::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  UpdateData(false);
}

bool CExcludePrinter::UpdateData(bool save) {
  if (save) {
    const int option = settings::GetRadio(m_radios, 3);
    // With no button checked the result is negative and m_nOption keeps its earlier value, so a
    // page that came up without a choice still holds -1.
    if (option >= 0) m_nOption = option;
  } else {
    settings::SetRadio(m_radios, 3, m_nOption);
  }
  return true;
}

// The notice depends on m_bChanged, so applying a page that was only looked at shows none. The
// page never refuses to apply.
bool CExcludePrinter::OnApply() {
  UpdateData(true);
  if (m_bChanged) settings::RestartNotice(this);
  return true;
}

// ---- CPrinterGroupPage ----

CPrinterGroupPage::CPrinterGroupPage() : CNSFlexPropertyPage(208, QStringLiteral("Printer Group"), kPageSize) {
  auto* v = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("Printer group"), this);
  auto* bv = new QVBoxLayout(box);
  auto* text = new QLabel(QStringLiteral("Assign this printer to a group. This function will allow you to monitor and "
                                         "report printing activity on defined groups of printers."),
                          box);
  text->setWordWrap(true);
  bv->addWidget(text);
  // This box is the switch for the whole page: while it is off the combo is disabled and
  // UpdateData leaves the group alone.
  m_change = Item(new QCheckBox(QStringLiteral("Change printer group"), box), IDC_CHANGE);
  bv->addWidget(m_change);
  m_combo = Item(new QComboBox(box), IDC_GROUP);
  // Editable, so that a group not yet in the list can be typed. NoInsert keeps Enter from adding
  // the typed text to the list; UpdateData reads it straight from the edit line.
  m_combo->setEditable(true);
  m_combo->setInsertPolicy(QComboBox::NoInsert);
  // Matches the unchecked box. toggled is raised only by a change, so the first state has to be
  // set here.
  m_combo->setEnabled(false);
  // lineEdit() is null for a combo that is not editable, so setEditable has to come first.
  m_combo->lineEdit()->setMaxLength(50);  // the column's width
  bv->addWidget(m_combo);
  v->addWidget(box);
  v->addStretch(1);
  connect(m_change, &QCheckBox::toggled, this, [this](bool on) { m_combo->setEnabled(on); });
}

void CPrinterGroupPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  // Sorts a copy, so m_groups keeps its own order. removeDuplicates minds the case and the sort
  // does not: "Office" and "office" both stay and end up next to each other.
  QStringList sorted = m_groups;
  sorted.removeDuplicates();
  sorted.sort(Qt::CaseInsensitive);
  m_combo->addItems(sorted);
  // Comes after the items, because adding items to an empty combo makes the first one current and
  // puts its text in the edit line. The printer's own group need not be in the list.
  m_combo->setEditText(m_strGroup);
}

bool CPrinterGroupPage::UpdateData(bool save) {
  // A call with false does nothing, as OnInitDialog fills the combo itself. With the box checked,
  // m_bChanged is set even if the text is the same, and an empty text becomes an empty group name.
  if (save && m_change->isChecked()) {
    m_bChanged = true;
    m_strGroup = m_combo->currentText().trimmed();
  }
  return true;
}

bool CPrinterGroupPage::OnApply() { return UpdateData(true); }

// ---- CPrinterCustomInfoPage ----

CPrinterCustomInfoPage::CPrinterCustomInfoPage()
    : CNSFlexPropertyPage(209, QStringLiteral("Printer Information"), kPageSize) {
  auto* v = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("Printer Information"), this);
  auto* form = new QFormLayout(box);
  // ids, labels and widths run in step with m_edits, and UpdateData lists its members in the same
  // order. A field that is added or moved needs the change in all of them.
  const int ids[] = {IDC_NAME, IDC_MANUFACTURE, IDC_DRIVER, IDC_SERIAL};
  const char* labels[] = {"Printer Name", "Printer Manufacture", "Driver Type", "Serial #"};
  // The database columns' widths.
  const int widths[] = {127, 50, 50, 50};
  for (int i = 0; i < 4; ++i) {
    m_edits[i] = Item(new QLineEdit(box), ids[i]);
    m_edits[i]->setMaxLength(widths[i]);
    form->addRow(QString::fromUtf8(labels[i]), m_edits[i]);
  }
  m_note = Item(new QPlainTextEdit(box), IDC_NOTE);
  m_note->setTabChangesFocus(true);
  form->addRow(new QLabel(QStringLiteral("Notes (max 255 characters)"), box));
  form->addRow(m_note);
  // QPlainTextEdit has no maximum length, so the text is cut after the fact. setPlainText raises
  // textChanged again, but the nested call finds 255 characters and does nothing: a pasted text of
  // 300 is cut once. It also puts the cursor at the start, hence the move to the end.
  connect(m_note, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = m_note->toPlainText();
    if (t.size() > 255) {
      m_note->setPlainText(t.left(255));
      m_note->moveCursor(QTextCursor::End);
    }
  });
  v->addWidget(box, 1);
}

void CPrinterCustomInfoPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  UpdateData(false);
}

bool CPrinterCustomInfoPage::UpdateData(bool save) {
  // Pointers in the order of m_edits let one loop serve either direction. The texts are taken as
  // typed, without trimming.
  QString* values[] = {&m_strDisplayName, &m_strManufacture, &m_strDriverType, &m_strSerial};
  if (save) {
    for (int i = 0; i < 4; ++i) *values[i] = m_edits[i]->text();
    m_strNote = m_note->toPlainText();
  } else {
    for (int i = 0; i < 4; ++i) m_edits[i]->setText(*values[i]);
    m_note->setPlainText(m_strNote);
  }
  return true;
}

bool CPrinterCustomInfoPage::OnApply() { return UpdateData(true); }

// ---- CPrinterClientActionPage ----

const int CPrinterClientActionPage::kOptionIds[8] = {1067, 1071, 1065, 1070, 1068, 1066, 1072, 1073};

CPrinterClientActionPage::CPrinterClientActionPage()
    : CNSFlexPropertyPage(213, QStringLiteral("Authentication"), kPageSize) {
  auto* v = new QVBoxLayout(this);
  // Radio buttons exclude one another by themselves only within one parent. These sit on the page
  // and in two boxes, so the group is what makes all eight a single choice.
  m_group = new QButtonGroup(this);
  const char* texts[] = {"No action - No type of User or Client authentication will be taken.",
                         "Print Job Verification Only",
                         "Authentication by Password Only",
                         "Authentication by User Name and Password",
                         "Client Billing Print Job Verification Only",
                         "Client Billing Print Job Authentication by Client Account Password",
                         "Client Billing Print Job Authentication by User Password Only",
                         "Client Billing Print Job Authentication by User Name and Password Only"};
  const char* explanations[] = {
      nullptr,
      "The Authentication Module will pop-up showing the print job information. The user will have the option to "
      "Print or Delete the print job.",
      "The Authentication Module will pop-up showing the print job information. The user will be required to enter "
      "their User Password to print the job.",
      "The Authentication Module will pop-up showing the print job information. The user will be required to enter "
      "their User Name and Password to print the job.",
      "The Authentication Module will pop-up showing the print job information. The user will have the option to "
      "select a Client Account to bill the print job to, or Delete the print job.",
      nullptr, nullptr, nullptr};
  // Entry i of each of these tables goes with option i. Option 0 has no explanation and is made
  // outside the loop. Where stringIds is not 0, the text comes from settings::Text and the nullptr
  // in explanations is not used.
  const int explanationIds[] = {0, 1134, 1135, 1136, 1137, 1138, 1139, 1140};
  const int stringIds[] = {0, 0, 0, 0, 0, settings::IDS_CLIENT_TEXT_5, settings::IDS_CLIENT_TEXT_6,
                           settings::IDS_CLIENT_TEXT_7};
  m_font = QFont(QStringLiteral("Arial Black"));
  m_font.setPointSizeF(8.5);
  m_font.setBold(true);

  QWidget* owner = this;
  v->addWidget(m_radios[0] = Item(new QRadioButton(QString::fromUtf8(texts[0]), owner), kOptionIds[0]));
  QGroupBox* boxes[2] = {new QGroupBox(QStringLiteral("User Authentication"), this),
                         new QGroupBox(QStringLiteral("Client Authentication"), this)};
  QVBoxLayout* boxLayouts[2] = {new QVBoxLayout(boxes[0]), new QVBoxLayout(boxes[1])};
  // The tallest page of the printer sheet: spaced tightly, so the sheet fits a 1280x1024 screen at
  // a scale of 1.5.
  v->setSpacing(3);
  for (QVBoxLayout* l : boxLayouts) {
    l->setSpacing(2);
    l->setContentsMargins(8, 4, 8, 4);
  }
  for (int i = 1; i < 8; ++i) {
    // Options 1 to 3 go to the user box and 4 to 7 to the client box.
    const int b = i < 4 ? 0 : 1;
    m_radios[i] = Item(new QRadioButton(QString::fromUtf8(texts[i]), boxes[b]), kOptionIds[i]);
    boxLayouts[b]->addWidget(m_radios[i]);
    QLabel* l = stringIds[i] ? Explanation("", boxes[b], explanationIds[i])
                             : Explanation(explanations[i], boxes[b], explanationIds[i]);
    if (stringIds[i]) l->setText(settings::Text(stringIds[i]));
    boxLayouts[b]->addWidget(l);
  }
  m_check = Item(new QCheckBox(QStringLiteral("Allow the User to create new Client Accounts on the fly from the "
                                              "Authentication Module."),
                               boxes[1]),
                 IDC_CREATE_ACCOUNTS);
  boxLayouts[1]->addWidget(m_check);
  v->addWidget(boxes[0]);
  v->addWidget(boxes[1]);
  v->addStretch(1);
  for (int i = 0; i < 8; ++i) {
    m_group->addButton(m_radios[i], i);
    m_radios[i]->setFont(m_font);
  }
  // Both signals come from clicks only, so values shown by UpdateData(false) leave the two flags
  // unset.
  connect(m_group, &QButtonGroup::buttonClicked, this, [this] { m_bOptionChosen = true; });
  connect(m_check, &QCheckBox::clicked, this, [this] { m_bCheckChosen = true; });
}

void CPrinterClientActionPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  UpdateData(false);
}

bool CPrinterClientActionPage::UpdateData(bool save) {
  if (save) {
    // With no button checked the negative result is taken as it is; m_bOptionChosen tells whether
    // an option was picked.
    m_nOption = settings::GetRadio(m_radios, 8);
    m_bCheck = m_check->isChecked();
  } else {
    settings::SetRadio(m_radios, 8, m_nOption);
    m_check->setChecked(m_bCheck);
    // Has to follow setChecked, which would end the mixed state. Once the box was clicked, its own
    // state stands.
    if (m_bCheckMixed && !m_bCheckChosen) accountui::ShowMixed(m_check);
  }
  return true;
}

bool CPrinterClientActionPage::OnApply() { return UpdateData(true); }

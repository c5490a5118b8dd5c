/*
 * Edits a copy of a record's restrictions and keeps the given values beside it, so that changes
 * can be told. SetValues and SetMixed come before the page is shown; OnInitDialog then picks the
 * size unit and fills the controls. While the page is open the size lives as a number and a unit,
 * and only OnApply turns it into bytes. A control marked mixed stays blank, and its value
 * untouched, until a user action adds its bit to m_chosen. The title strings go through a dialog
 * of their own, which joins them into one text.
 */
#include "console/accountsettings/CRestrictionsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "console/Prompts.h"
#include "console/accountsettings/DialogItems.h"

using namespace accountui;

namespace {
constexpr QSize kPageSize(534, 170);

void WarnBox(QWidget* parent, int id) {
  console::MessageBox(parent, id, MessageText(id), console::Buttons::Ok, console::Icon::Warning);
}
}  // namespace

CRestrictionsPage::CRestrictionsPage(QWidget* parent)
    : CNSFlexPropertyPage(IDD, QStringLiteral("Restrictions"), kPageSize, parent) {
  m_denyPages = Check(this, IDC_DENY_PAGES, QStringLiteral("Deny printing for print jobs &over"), QRect(12, 16, 340, 22));
  m_pages = Edit(this, IDC_PAGES, QRect(356, 16, 64, 22), 11);
  Label(this, IDC_PAGES_LABEL, QStringLiteral("pages"), QRect(428, 16, 90, 22));
  m_denySize = Check(this, IDC_DENY_SIZE, QStringLiteral("D&eny printing if document size is greater than"),
                     QRect(12, 54, 340, 22));
  m_size = Edit(this, IDC_SIZE, QRect(356, 54, 64, 22), 32);
  QStringList units;
  for (const SizeUnit& u : kSizeUnits) units << QString::fromLatin1(u.text);
  m_sizeUnit = DropList(this, IDC_SIZE_UNIT, QRect(426, 53, 100, 24), units);
  m_denyTitles = Check(this, IDC_DENY_TITLES, QStringLiteral("De&ny printing based on the document title."),
                       QRect(12, 92, 400, 22));
  m_titleSettings = Button(this, IDC_TITLE_SETTINGS, QStringLiteral("Se&ttings..."), QRect(426, 91, 100, 25));
  m_denyColor = Check(this, IDC_DENY_COLOR, QStringLiteral("Deny printing if the print job is &color."),
                      QRect(12, 130, 400, 22));

  const std::pair<QCheckBox*, std::uint32_t> boxes[] = {{m_denyPages, kCtlDenyPages},
                                                        {m_denySize, kCtlDenySize},
                                                        {m_denyTitles, kCtlDenyTitles},
                                                        {m_denyColor, kCtlDenyColor}};
  // The bit is set before UpdateControls runs: that call fills the boxes again, and a box still
  // counted as blank would fall back to the mixed state just after the click.
  for (const auto& [box, control] : boxes)
    connect(box, &QCheckBox::clicked, this, [this, control = control] {
      m_chosen |= control;
      UpdateControls();
    });
  // textEdited and activated come only from the user, not from setText or a changed index, so
  // filling the page marks nothing as chosen.
  connect(m_pages, &QLineEdit::textEdited, this, [this] { m_chosen |= kCtlPagesCount; });
  connect(m_size, &QLineEdit::textEdited, this, [this] { m_chosen |= kCtlSizeBytes; });
  // Picking a unit counts as setting the size, so from then on the size text is read too and must
  // parse.
  connect(m_sizeUnit, &QComboBox::activated, this, [this] { m_chosen |= kCtlSizeBytes; });
  connect(m_titleSettings, &QPushButton::clicked, this, [this] { OnTitleSettings(); });
}

CRestrictionsPage::~CRestrictionsPage() = default;

// Both copies start equal, so ChangedFields has nothing to report yet. The byte count is paired
// with the first unit until OnInitDialog chooses a better one.
void CRestrictionsPage::SetValues(const RestrictionSettings& values) {
  m_given = values;
  m_values = values;
  m_unit = 0;
  m_sizeNumber = values.DenySizeBytes;
}

void CRestrictionsPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  // The size shows in the largest unit that divides it.
  m_unit = UnitForSize(m_values.DenySizeBytes);
  // The integer division loses nothing, because the chosen unit divides the size.
  m_sizeNumber = static_cast<double>(m_values.DenySizeBytes / kSizeUnits[m_unit].multiplier);
  // The controls must be filled before UpdateControls, which begins by reading them back into
  // m_values.
  UpdateData(false);
  UpdateControls();
}

// Moves values between m_values and the controls. Saving stores the boxes first, then the page
// count, then the size; a text that does not parse stops it with a message, and what was stored
// before that stays stored. DenySizeBytes is not touched here.
bool CRestrictionsPage::UpdateData(bool save) {
  if (!WasShown()) return true;
  const std::pair<QCheckBox*, int*> boxes[] = {{m_denyPages, &m_values.DenyPagesEnabled},
                                               {m_denySize, &m_values.DenySizeEnabled},
                                               {m_denyTitles, &m_values.DenyExtensionsEnabled},
                                               {m_denyColor, &m_values.DenyColorEnabled}};
  const std::uint32_t boxControls[] = {kCtlDenyPages, kCtlDenySize, kCtlDenyTitles, kCtlDenyColor};
  if (!save) {
    for (int i = 0; i < 4; ++i) {
      // The plain state goes in first, then ShowMixed overrides it for a blank control.
      boxes[i].first->setChecked(*boxes[i].second != 0);
      if (Blank(boxControls[i])) ShowMixed(boxes[i].first);
    }
    m_pages->setText(Blank(kCtlPagesCount) ? QString() : QString::number(m_values.DenyPagesCount));
    m_size->setText(Blank(kCtlSizeBytes) ? QString() : FormatNumber(m_sizeNumber));
    SetComboIndex(m_sizeUnit, m_unit);
    return true;
  }
  // A box or field still blank keeps the value each record has.
  for (int i = 0; i < 4; ++i)
    if (boxes[i].first->checkState() != Qt::PartiallyChecked) *boxes[i].second = boxes[i].first->isChecked() ? 1 : 0;
  // A blank count is skipped, as its empty text stands for differing records and is not an entry
  // to parse.
  if (!Blank(kCtlPagesCount)) {
    const std::optional<std::int32_t> pages = ParseInteger(m_pages->text());
    if (!pages) {
      DataExchangeFailed(this, IDC_PAGES, AFX_IDP_PARSE_INT);
      return false;
    }
    m_values.DenyPagesCount = *pages;
  }
  if (!Blank(kCtlSizeBytes)) {
    const std::optional<double> size = ParseNumber(m_size->text());
    if (!size) {
      DataExchangeFailed(this, IDC_SIZE, AFX_IDP_PARSE_REAL);
      return false;
    }
    m_sizeNumber = *size;
  }
  // No selection must not leave a negative unit, because m_unit indexes kSizeUnits.
  m_unit = std::max(0, ComboIndex(m_sizeUnit));
  return true;
}

// Runs at the start and after each click on a box. Reading comes first so that the refill at the
// end shows what was typed and not older values.
void CRestrictionsPage::UpdateControls() {
  // A field that does not read keeps what was typed; the boxes still follow their check boxes.
  const bool read = UpdateData(true);
  // A box that is blank for records that differ leaves its field open to a value for all.
  const bool pages = m_denyPages->checkState() != Qt::Unchecked;
  const bool size = m_denySize->checkState() != Qt::Unchecked;
  m_pages->setEnabled(pages);
  if (QWidget* label = Item(this, IDC_PAGES_LABEL)) label->setEnabled(pages);
  m_size->setEnabled(size);
  m_sizeUnit->setEnabled(size);
  m_titleSettings->setEnabled(m_denyTitles->checkState() != Qt::Unchecked);
  if (read) UpdateData(false);
}

// Nothing is written to DenySizeBytes until both checks pass. A blank size ends early with the
// given bytes kept; Chosen tells the caller that it was not set.
bool CRestrictionsPage::OnApply() {
  if (!UpdateData(true)) return false;
  if (Blank(kCtlSizeBytes)) return true;
  // A fraction is allowed only if it comes to whole bytes: 1.5 with the unit Bytes is refused.
  if (!IsWholeBytes(m_sizeNumber, m_unit)) {
    DataExchangeFailed(this, IDC_SIZE, IDS_SIZE_NOT_WHOLE_BYTES);
    return false;
  }
  // The result is a 32-bit signed number, so 2147483647 is the most it can hold; an empty result
  // is reported as too large.
  const std::optional<std::int32_t> bytes = BytesFromUnit(m_sizeNumber, m_unit);
  if (!bytes) {
    DataExchangeFailed(this, IDC_SIZE, IDS_SIZE_TOO_LARGE);
    return false;
  }
  m_values.DenySizeBytes = *bytes;
  return true;
}

// Cancel leaves the list and m_chosen alone. OK marks the list as chosen even if its text is the
// same, which matters when several records are edited.
void CRestrictionsPage::OnTitleSettings() {
  CDocTitleRestrictionDlg dlg(this);
  dlg.m_list = QString::fromStdString(m_values.DenyExtensionsList);
  if (dlg.DoModal() != IDOK) return;
  m_values.DenyExtensionsList = dlg.m_list.toUpper().toStdString();
  m_chosen |= kCtlTitleList;
}

// ---- title strings ----

CDocTitleRestrictionDlg::CDocTitleRestrictionDlg(QWidget* parent)
    : ModalDialog(IDD, QStringLiteral("Deny Printing based on the document title"), QSize(400, 262), parent) {
  auto* text = Label(this, IDC_STATIC,
                     QStringLiteral("Deny printing if the print job title contains one of the following strings.  "
                                    "(Not case sensitive)."),
                     QRect(12, 10, 376, 40), Qt::AlignLeft | Qt::AlignTop);
  text->setWordWrap(true);
  Label(this, IDC_STATIC, QStringLiteral("Search Strings:"), QRect(12, 54, 200, 20));
  m_listBox = Place(new QListWidget(this), IDC_LIST, QRect(12, 76, 270, 174));
  QPushButton* add = Button(this, IDC_ADD, QStringLiteral("&Add"), QRect(294, 76, 94, 25));
  QPushButton* remove = Button(this, IDC_REMOVE, QStringLiteral("&Remove"), QRect(294, 108, 94, 25));
  AddOkCancel(QRect(294, 194, 94, 25), QRect(294, 225, 94, 25));
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
}

void CDocTitleRestrictionDlg::OnInitDialog() {
  m_listBox->clear();
  m_listBox->addItems(SplitTitleList(m_list));
}

void CDocTitleRestrictionDlg::OnAdd() {
  CSearchStringDlg dlg(this);
  if (dlg.DoModal() != IDOK) return;
  // The list is stored in upper case in a column of limited width: a string that would not fit
  // is refused here rather than by the database at the save.
  QStringList items;
  // The whole list is joined as it would be stored, separators included: "AB" and "CD" make
  // "AB;CD;", 6 characters. It is measured after toUpper because that can lengthen text, as "ß"
  // becomes "SS".
  for (int i = 0; i < m_listBox->count(); ++i) items << m_listBox->item(i)->text();
  items << dlg.m_text;
  if (JoinTitleList(items).toUpper().size() > kTitleListWidth) {
    WarnBox(this, IDS_TITLE_LIST_TOO_LONG);
    return;
  }
  m_listBox->addItem(dlg.m_text);
}

void CDocTitleRestrictionDlg::OnRemove() {
  const int row = m_listBox->currentRow();
  // The row is tested first, since currentItem is null without a current row. A current row need
  // not be selected, so that is tested too.
  if (row < 0 || !m_listBox->currentItem()->isSelected()) {
    WarnBox(this, IDS_SELECT_ITEM_TO_REMOVE);
    return;
  }
  // takeItem hands the item over to the caller, so it is deleted here.
  delete m_listBox->takeItem(row);
  // Otherwise the list makes a neighbour current, and a second click on Remove could take that
  // one.
  m_listBox->setCurrentRow(-1);
}

// The strings keep the case they were typed in; OnTitleSettings does the upper-casing.
bool CDocTitleRestrictionDlg::OnOK() {
  QStringList items;
  for (int i = 0; i < m_listBox->count(); ++i) items << m_listBox->item(i)->text();
  m_list = JoinTitleList(items);
  return true;
}

// ---- one search string ----

CSearchStringDlg::CSearchStringDlg(QWidget* parent)
    : ModalDialog(IDD, QStringLiteral("Enter Search String"), QSize(330, 100), parent) {
  Label(this, IDC_STATIC, QStringLiteral("Search string:"), QRect(12, 14, 100, 22));
  // One string and its ";" must fit the list's column.
  m_edit = Edit(this, IDC_TEXT, QRect(112, 14, 206, 22), kTitleListWidth - 1);
  AddOkCancel(QRect(142, 62, 84, 25), QRect(234, 62, 84, 25));
}

void CSearchStringDlg::OnInitDialog() { m_edit->setText(m_text); }

// The text is taken untrimmed, so blanks at either end become part of the search string.
bool CSearchStringDlg::OnOK() {
  m_text = m_edit->text();
  return true;
}

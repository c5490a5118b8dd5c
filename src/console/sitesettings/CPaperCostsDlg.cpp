/*
 * Lists paper types with their sizes and page costs and lets the user edit, add, delete or restore
 * them, either for all printers or for one printer record. SetGlobal and SetRecord have to come
 * before the first exec or show, because OnInitDialog runs once and sets up the controls for the
 * chosen mode. Fill reads the rows from the paper types set, while edits go through m_costs, keyed
 * by the name kept in each row. For one printer the changes gather in m_costs until OnOK formats
 * them into the record; otherwise OnOK just closes. The two small dialogs collect values in public
 * fields, which the caller reads after IDOK.
 */
#include "console/sitesettings/CPaperCostsDlg.h"

// Before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>

#include "console/CHaldconDoc.h"
#include "console/sitesettings/SettingsLogic.h"
#include "console/sitesettings/SettingsUi.h"
#include "db/CPageCostData.h"
#include "db/CPaperTypesSet.h"
#include "db/CPrinterData.h"
#include "db/DbHelpers.h"
#include "platform/debugchannel/DebugChannel.h"
#include "platform/odbc/DbException.h"

using settings::Item;

namespace {

// The paper name is kept under this role apart from the visible text, and the handlers identify a
// row by it.
constexpr int kNameRole = Qt::UserRole;

// The picture every paper row shows: a sheet with a folded corner.
QIcon PaperIcon() {
  // Drawn on the first call and shared by the rows afterwards. A QPixmap needs a running GUI
  // application, so the icon can't be built at namespace scope.
  static const QIcon icon = [] {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF sheet({QPointF(3, 1.5), QPointF(10, 1.5), QPointF(13.5, 5), QPointF(13.5, 14.5), QPointF(3, 14.5)});
    p.setPen(QPen(QColor(90, 90, 110), 1));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.drawPolyline(QPolygonF({QPointF(10, 1.5), QPointF(10, 5), QPointF(13.5, 5)}));
    p.setPen(QColor(150, 170, 210));
    for (int y = 7; y <= 12; y += 2) p.drawLine(QPointF(5, y), QPointF(11.5, y));
    return QIcon(pm);
  }();
  return icon;
}

// Formats for display with the default locale's decimal sign, so 21.59 shows as "21,59" where a
// comma is used.
QString Amount(double value, int decimals) { return QLocale().toString(value, 'f', decimals); }

// The box belongs to the dialog but is not connected to anything; each caller wires accepted and
// rejected itself.
QDialogButtonBox* OkCancel(QDialog* dlg) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  Item(buttons->button(QDialogButtonBox::Ok), CPaperCostsDlg::IDOK);
  Item(buttons->button(QDialogButtonBox::Cancel), CPaperCostsDlg::IDCANCEL);
  return buttons;
}

// A size typed in the user's way or the C way ("8,5" or "8.5").
bool ParseSize(const QString& text, double& value) {
  // The user's locale is tried first and the C locale only if that fails, so "1,234" in an English
  // locale is 1234 and never reaches the second attempt. On failure the caller's value stays
  // untouched.
  bool ok = false;
  double v = QLocale().toDouble(text.trimmed(), &ok);
  if (!ok) v = QLocale::c().toDouble(text.trimmed(), &ok);
  // QLocale also accepts texts such as "inf" and "nan" as numbers, which are no use as a size.
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

// ---- CSetPageCostsDlg ----

CSetPageCostsDlg::CSetPageCostsDlg(double greyscale, double colour, QWidget* parent)
    : QDialog(parent),
      m_dGreyscale(greyscale),
      m_dColor(colour),
      m_Greyscale(std::make_unique<TKCurrencyEdit>()),
      m_Color(std::make_unique<TKCurrencyEdit>()) {
  setObjectName(QStringLiteral("197"));
  setWindowTitle(QStringLiteral("Set Page Costs"));
  auto* v = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  QWidget* grey = settings::MoneyItem(this, IDC_GREYSCALE);
  QWidget* colour_ = settings::MoneyItem(this, IDC_COLOR);
  form->addRow(QStringLiteral("Cost/Page for Greyscale"), grey);
  form->addRow(QStringLiteral("Cost/Page for Color"), colour_);
  v->addLayout(form);
  QDialogButtonBox* buttons = OkCancel(this);
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  // The Cancel button ends with 2, while Escape takes QDialog's own reject and ends with 0.
  // Callers therefore compare with IDOK only and take anything else as cancelled.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(CPaperCostsDlg::IDCANCEL); });
  m_Greyscale->SetValue(m_dGreyscale);
  m_Color->SetValue(m_dColor);
  settings::InstallCurrencyEdit(*m_Greyscale, grey, IDC_GREYSCALE, 3);
  settings::InstallCurrencyEdit(*m_Color, colour_, IDC_COLOR, 3);
  m_Greyscale->SetValue(m_dGreyscale);
  m_Color->SetValue(m_dColor);
}

// Defined here because the header only forward-declares TKCurrencyEdit, and the unique_ptr members
// need the complete type to delete it.
CSetPageCostsDlg::~CSetPageCostsDlg() = default;

// Until this runs the two cost fields still hold the values given to the constructor; the caller
// reads them once the dialog has closed with IDOK.
void CSetPageCostsDlg::OnOK() {
  m_Greyscale->GetValue(m_dGreyscale);
  m_Color->GetValue(m_dColor);
  done(CPaperCostsDlg::IDOK);
}

// ---- CAddPaperTypeDlg ----

CAddPaperTypeDlg::CAddPaperTypeDlg(std::vector<std::string> existing, QWidget* parent)
    : QDialog(parent),
      m_Greyscale(std::make_unique<TKCurrencyEdit>()),
      m_Color(std::make_unique<TKCurrencyEdit>()),
      m_existing(std::move(existing)) {
  setObjectName(QStringLiteral("207"));
  setWindowTitle(QStringLiteral("Add paper type"));
  auto* v = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_name = Item(new QLineEdit(this), IDC_NAME);
  form->addRow(QStringLiteral("Paper type name"), m_name);
  // Builds one size row and hands the new edit back through the reference. The initial "0" means
  // an untouched size still parses; a type with both sizes zero gets an empty size column in the
  // list.
  auto sizeRow = [&](int id, QLineEdit*& edit) {
    auto* row = new QHBoxLayout;
    edit = Item(new QLineEdit(QStringLiteral("0"), this), id);
    edit->setMaximumWidth(90);
    row->addWidget(edit);
    row->addWidget(new QLabel(QStringLiteral("inch"), this));
    row->addStretch(1);
    return row;
  };
  form->addRow(QStringLiteral("Width"), sizeRow(IDC_WIDTH, m_width));
  form->addRow(QStringLiteral("Height"), sizeRow(IDC_HEIGHT, m_height));
  QWidget* grey = settings::MoneyItem(this, IDC_GREYSCALE);
  QWidget* colour = settings::MoneyItem(this, IDC_COLOR);
  form->addRow(QStringLiteral("Cost/Page for Greyscale"), grey);
  form->addRow(QStringLiteral("Cost/Page for Color"), colour);
  v->addLayout(form);
  QDialogButtonBox* buttons = OkCancel(this);
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(CPaperCostsDlg::IDCANCEL); });
  settings::InstallCurrencyEdit(*m_Greyscale, grey, IDC_GREYSCALE, 3);
  settings::InstallCurrencyEdit(*m_Color, colour, IDC_COLOR, 3);
}

CAddPaperTypeDlg::~CAddPaperTypeDlg() = default;

// Checks the name, then the width, then the height, and stops at the first problem with the focus
// on the field concerned. The result fields are written only after all checks pass, so a refused
// attempt leaves them as they were.
bool CAddPaperTypeDlg::OnOK() {
  const std::string name = m_name->text().trimmed().toStdString();
  switch (settings::CheckPaperName(name, m_existing)) {
    case settings::PaperNameProblem::None: break;
    case settings::PaperNameProblem::Empty:
      settings::Message(this, settings::IDS_PAPER_NAME_EMPTY);
      m_name->setFocus();
      return false;
    case settings::PaperNameProblem::InUse:
      settings::Message(this, settings::IDS_PAPER_NAME_IN_USE);
      m_name->setFocus();
      return false;
    case settings::PaperNameProblem::Separator:
      settings::Message(this, settings::IDS_PAPER_NAME_SEPARATOR);
      m_name->setFocus();
      return false;
  }
  double width = 0, height = 0;
  // Each edit is paired with the local it fills, so both sizes share one check. With "8,5" and
  // "abc" the width parses, the height fails, and neither reaches the result fields.
  for (auto [edit, out] : {std::pair{m_width, &width}, std::pair{m_height, &height}}) {
    if (!ParseSize(edit->text(), *out)) {
      settings::Message(this, settings::AFX_IDP_PARSE_REAL);
      edit->setFocus();
      return false;
    }
  }
  m_strName = name;
  m_dWidth = width;
  m_dHeight = height;
  m_Greyscale->GetValue(m_dGreyscale);
  m_Color->GetValue(m_dColor);
  done(CPaperCostsDlg::IDOK);
  return true;
}

// ---- CPaperCostsDlg ----

CPaperCostsDlg::CPaperCostsDlg(CHaldconDoc* document, QWidget* parent) : QDialog(parent), m_document(document) {
  setObjectName(QStringLiteral("196"));
  setWindowTitle(QStringLiteral("Customize Costs based on Paper Type"));
  // If the cost store can't be created, m_costs stays null and the dialog still opens. Every later
  // use tests for that: edit, add and delete do nothing, and OnOK leaves the record's prices
  // alone.
  try {
    m_costs = std::make_unique<CPageCostData>();
  } catch (const odbc::DbException& e) {
    platform::OutputDebugString(FormatDbException("CPaperCostsDlg", e));
  }

  auto* v = new QVBoxLayout(this);
  m_heading = Item(new QLabel(this), IDC_HEADING);
  m_heading->setWordWrap(true);
  v->addWidget(m_heading);
  auto* row = new QHBoxLayout;
  m_list = Item(new QTreeWidget(this), IDC_LIST);
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setUniformRowHeights(true);
  m_list->setMinimumSize(460, 200);
  row->addWidget(m_list, 1);
  auto* side = new QVBoxLayout;
  m_edit = Item(new QPushButton(QStringLiteral("Edit..."), this), IDC_EDIT);
  m_add = Item(new QPushButton(QStringLiteral("Add..."), this), IDC_ADD);
  m_delete = Item(new QPushButton(QStringLiteral("Delete.."), this), IDC_DELETE);
  for (QPushButton* b : {m_edit, m_add, m_delete}) {
    // Push buttons in a QDialog are auto-default, so without this Enter could press one of them
    // instead of OK.
    b->setAutoDefault(false);
    side->addWidget(b);
  }
  side->addStretch(1);
  row->addLayout(side);
  v->addLayout(row, 1);
  auto* duplexRow = new QHBoxLayout;
  duplexRow->addWidget(new QLabel(QStringLiteral("If Document is duplex discount"), this));
  m_duplex = Item(new QLineEdit(this), IDC_DUPLEX);
  m_duplex->setMaximumWidth(50);
  m_duplex->setAlignment(Qt::AlignRight);
  duplexRow->addWidget(m_duplex);
  duplexRow->addWidget(new QLabel(QStringLiteral("% per Page"), this));
  duplexRow->addStretch(1);
  v->addLayout(duplexRow);
  QDialogButtonBox* buttons = OkCancel(this);
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
  connect(m_edit, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteOrRestore(); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
  m_list->installEventFilter(this);
}

CPaperCostsDlg::~CPaperCostsDlg() = default;

// Consuming the key matters as much as the edit: an Enter passed on from the list would reach the
// dialog and press its default button, closing it.
bool CPaperCostsDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnEdit();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Only the pointer is kept, so the record must outlive the dialog's use; OnOK writes straight into
// it.
void CPaperCostsDlg::SetRecord(PrinterRecord* record) {
  if (record) m_pRecord = record;
}

// Filling before the base call means the list is complete before the window is shown.
int CPaperCostsDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}

// Covers a dialog opened with show instead of exec; after exec the guard in OnInitDialog makes
// this call do nothing.
void CPaperCostsDlg::showEvent(QShowEvent* e) {
  OnInitDialog();
  QDialog::showEvent(e);
}

void CPaperCostsDlg::OnInitDialog() {
  if (m_initialised) return;
  m_initialised = true;
  // The same test picks the mode throughout the class: one printer needs the global flag off and a
  // record set. A global dialog ignores any record it was given.
  const bool printer = !m_bGlobal && m_pRecord;
  if (printer) {
    // Must come before Fill, which asks m_costs for this printer's prices while it builds the
    // rows.
    if (m_costs) m_costs->ParsePageCosts(m_pRecord->PaperCostOverride.c_str());
    m_nDuplex = settings::DuplexPercent(m_pRecord->DuplexDiscount);
    m_add->setEnabled(false);
    m_delete->setText(QStringLiteral("Restore.."));
    m_heading->setText(settings::Text(settings::IDS_PAPER_HEADING_ONE));
  } else {
    m_delete->setText(QStringLiteral("Delete.."));
    // The discount belongs to a printer record, so here the field just shows the initial 0 and
    // OnOK never reads it.
    m_duplex->setEnabled(false);
    m_heading->setText(settings::Text(settings::IDS_PAPER_HEADING_ALL));
  }
  m_duplex->setText(QString::number(m_nDuplex));
  m_list->setIconSize(QSize(16, 16));
  m_list->setHeaderLabels({settings::Text(settings::IDS_COL_PAPER_TYPE), settings::Text(settings::IDS_COL_SIZE),
                           settings::Text(settings::IDS_COL_GREYSCALE), settings::Text(settings::IDS_COL_COLOR)});
  for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, 100);
  Fill();
}

// Sizes arrive in inches and are converted for display only: 8.5 by 11 shows as 21.59 by 27.94 cm
// in a metric locale. The size is left blank only when both sides are zero.
void CPaperCostsDlg::ShowRow(QTreeWidgetItem* item, double width, double height, double greyscale, double colour) {
  QString size;
  if (width != 0 || height != 0) {
    if (IsMetricLocale())
      size = QStringLiteral("%1 X %2 cm").arg(Amount(width * 2.54, 2), Amount(height * 2.54, 2));
    else
      size = QStringLiteral("%1 X %2 in.").arg(Amount(width, 2), Amount(height, 2));
  }
  item->setText(1, size);
  item->setText(2, Amount(greyscale, 3));
  item->setText(3, Amount(colour, 3));
}

// Rebuilds all rows, which deletes the old items: row pointers and the selection don't survive a
// call. If the database fails midway, the error goes to the debug channel and the rows read so far
// remain.
void CPaperCostsDlg::Fill() {
  m_list->clear();
  try {
    if (!m_types) {
      auto types = std::make_unique<CPaperTypesSet>(nullptr);
      types->SetDefaultConnect(m_document ? m_document->ConnectString() : std::string(CHaldconDoc::kConnect));
      types->m_strSort = "[ID]";
      types->Open();
      // Kept only after Open has succeeded, so a failed attempt leaves m_types null and the next
      // Fill tries to open it again.
      m_types = std::move(types);
    } else {
      // Clearing the filter makes the requery return every paper type, whatever the set was last
      // narrowed to.
      m_types->m_strFilter.clear();
      m_types->Requery();
    }
    const bool printer = !m_bGlobal && m_pRecord;
    for (; !m_types->IsEOF(); m_types->MoveNext()) {
      auto* item = new QTreeWidgetItem(m_list);
      item->setIcon(0, PaperIcon());
      item->setText(0, QString::fromStdString(m_types->m_Name));
      item->setData(0, kNameRole, QString::fromStdString(m_types->m_Name));
      // The type's own costs are the starting values; for one printer, FindPaperCosts may then put
      // that printer's price in their place.
      double grey = m_types->m_GreyscaleCost, colour = m_types->m_ColorCost;
      if (printer && m_costs) m_costs->FindPaperCosts(m_types->m_Name, grey, colour);
      ShowRow(item, m_types->m_Width, m_types->m_Height, grey, colour);
    }
  } catch (const odbc::DbException& e) {
    platform::OutputDebugString(FormatDbException("InitDialog", e));
  }
  // Sizes in centimetres are wider than the column's first width.
  const int width = m_list->columnWidth(1);
  m_list->resizeColumnToContents(1);
  // The column may grow but not shrink: from 100 pixels, contents needing 130 widen it, while
  // contents needing 80 leave it at 100.
  if (m_list->columnWidth(1) < width) m_list->setColumnWidth(1, width);
}

// Returns the rows from top to bottom, whatever order they were clicked in, so the first entry is
// the topmost. The pointers are good only until the next Fill.
std::vector<QTreeWidgetItem*> CPaperCostsDlg::Selected() const {
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    if (m_list->topLevelItem(i)->isSelected()) rows.push_back(m_list->topLevelItem(i));
  return rows;
}

// Names must match exactly, including case; those not in the list are skipped.
void CPaperCostsDlg::SelectNames(const std::vector<std::string>& names) {
  m_list->clearSelection();
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    for (const std::string& n : names)
      if (item->data(0, kNameRole).toString().toStdString() == n) item->setSelected(true);
  }
}

void CPaperCostsDlg::OnEdit() {
  const std::vector<QTreeWidgetItem*> rows = Selected();
  if (rows.empty()) {
    settings::Message(this, settings::IDS_SELECT_ITEM);
    return;
  }
  if (!m_costs) return;
  std::string name = rows.front()->data(0, kNameRole).toString().toStdString();
  double width = 0, height = 0, grey = 0, colour = 0;
  m_costs->LookupPaperType(name, width, height, grey, colour);
  CSetPageCostsDlg dlg(grey, colour, this);
  if (settings::RunModal(dlg) != IDOK) return;
  const bool printer = !m_bGlobal && m_pRecord;
  for (QTreeWidgetItem* row : rows) {
    std::string rowName = row->data(0, kNameRole).toString().toStdString();
    // A printer's price waits in m_costs until OnOK, so Cancel drops it. Closing with Cancel does
    // not take back a change made through SetPageCosts.
    if (printer) m_costs->SetPaperCosts(rowName, dlg.m_dGreyscale, dlg.m_dColor);
    else m_costs->SetPageCosts(rowName, dlg.m_dGreyscale, dlg.m_dColor);
    // Each row keeps its own size.
    double w = 0, h = 0, g = 0, c = 0;
    // The row is updated in place instead of through Fill, which keeps the selection and the other
    // row pointers in this loop valid.
    if (m_costs->LookupPaperType(rowName, w, h, g, c)) ShowRow(row, w, h, dlg.m_dGreyscale, dlg.m_dColor);
  }
}

// For one printer this drops the printer's own price, and the refill shows the row without it; for
// all printers it deletes the paper type itself.
void CPaperCostsDlg::OnDeleteOrRestore() {
  const std::vector<QTreeWidgetItem*> rows = Selected();
  if (rows.empty()) {
    settings::Message(this, settings::IDS_SELECT_ITEM);
    return;
  }
  if (!m_costs) return;
  const bool printer = !m_bGlobal && m_pRecord;
  for (QTreeWidgetItem* row : rows) {
    const std::string name = row->data(0, kNameRole).toString().toStdString();
    if (printer) m_costs->RemovePaperCosts(name);
    else m_costs->DeletePaperType(name);
  }
  // Refilled once, after the loop, because Fill deletes the items that rows still points to.
  Fill();
}

void CPaperCostsDlg::OnAdd() {
  // This asks for the global flag itself, not just for the absence of a record as the other
  // handlers do.
  if (!m_bGlobal || !m_costs) return;
  std::vector<std::string> names;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    names.push_back(m_list->topLevelItem(i)->data(0, kNameRole).toString().toStdString());
  // The names now in the list are what the new name is checked against, so a duplicate is refused
  // before anything is stored.
  CAddPaperTypeDlg dlg(names, this);
  if (settings::RunModal(dlg) != IDOK) return;
  m_costs->AddPaperType(dlg.m_strName, dlg.m_dWidth, dlg.m_dHeight, dlg.m_dGreyscale, dlg.m_dColor);
  // A full refill puts the new type at its place in ID order and shows it as stored.
  Fill();
}

bool CPaperCostsDlg::OnOK() {
  const bool printer = !m_bGlobal && m_pRecord;
  if (printer) {
    long long percent = 0;
    // Whole percentages from 0 to 100 pass. Anything else keeps the dialog open with the text
    // selected for retyping, and the record is not touched because both writes come later.
    if (!settings::ParseCount(m_duplex->text(), 100, percent)) {
      settings::Message(this, settings::AFX_IDP_PARSE_INT_RANGE, console::Icon::Warning, QStringLiteral("0"),
                        QStringLiteral("100"));
      m_duplex->setFocus();
      m_duplex->selectAll();
      return false;
    }
    m_nDuplex = static_cast<int>(percent);
    m_pRecord->DuplexDiscount = settings::DuplexDiscountFor(m_nDuplex, m_pRecord->DuplexDiscount);
    // Without the paper-cost store the prices were never read: the record keeps its own.
    if (m_costs) m_pRecord->PaperCostOverride = m_costs->FormatPageCosts();
  }
  done(IDOK);
  return true;
}

// Escape arrives here too, through the reject override. It has to end with done: calling reject
// would come straight back here and recurse without end.
void CPaperCostsDlg::OnCancel() { done(IDCANCEL); }

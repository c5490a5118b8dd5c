/*
 * Shows the printers in a sortable list with a details panel, and carries out the commands on the
 * selected rows: properties, history on or off, and resetting the totals. Refill loads the records
 * into m_rows and gives the list raw pointers to them; Check validates such a pointer before the
 * cells, the sort and the single-row commands use it. Fields are read under the document's printer
 * data lock. Each command prepares a separate source record, passes it to SavePrinters with a mask
 * of the fields to write, then redraws the list and the details.
 */
#include "console/printers/CPrintersPage.h"

#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <set>

#include "console/CHaldconDoc.h"
#include "console/Prompts.h"
#include "console/printers/PrinterTexts.h"
#include "console/users/UserTexts.h"
#include "console/widgets/CCaptionPanel.h"
#include "console/widgets/CFlatListCtrl.h"
#include "db/DbHelpers.h"

namespace {

constexpr const char* kSection = "PrintersPage";

QString Title(int column) { return printers::ColumnTitle(column, IsMetricLocale()); }

// The page and message texts are given as functions, so they are looked up when the page asks for
// them and not while static objects are being initialised.
const CRecordListPage::Setup kSetup{CPrintersPage::IDD,
                                    CPrintersPage::IDC_LIST,
                                    [] { return printers::Text(57400); },
                                    134,
                                    kSection,
                                    printers::kColumnCount,
                                    &Title,
                                    &printers::ColumnDefaultWidth,
                                    [] { return printers::Text(57474); },
                                    0,
                                    [] { return printers::Text(57475); }};

}  // namespace

CPrintersPage::CPrintersPage(QWidget* parent) : CRecordListPage(kSetup, parent) {
  m_list->Model()->SetCallbacks(
      [this](const void* item, int column) {
        PrinterRecord* p = nullptr;
        if (!Check(item, &p)) return QString();
        auto lock = GetDocument()->Printers().LockData();
        return printers::CellText(*p, column, m_showServer, IsMetricLocale());
      },
      [this](const void* item) {
        PrinterRecord* p = nullptr;
        if (!Check(item, &p)) return QIcon();
        auto lock = GetDocument()->Printers().LockData();
        // Indexed by ImageIndex, which must stay within 0 to 5: 1 gives the grey mark, 3 the group
        // mark, 4 the restricted mark and the rest none.
        static const users::Mark marks[6] = {users::Mark::None, users::Mark::Grey,       users::Mark::None,
                                             users::Mark::Group, users::Mark::Restricted, users::Mark::None};
        return users::ListIcon(134, marks[printers::ImageIndex(*p)]);
      });
  m_list->Model()->SetForegroundCallback([this](const void* item) {
    PrinterRecord* p = nullptr;
    if (!Check(item, &p)) return QColor();
    auto lock = GetDocument()->Printers().LockData();
    // Printers the service does not watch are shown in grey.
    if (p->PrintServer != "*" && !p->Watch) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    return QColor();
  });

  CommandMap& c = Commands();
  c.On(ID_PROPERTIES, [this] { OnProperties(); });
  c.On(ID_REFRESH, [this] { Refill(true); });
  c.On(ID_RESET, [this] { OnReset(); });
  c.On(ID_HISTORY_ON, [this] { OnHistory(true); });
  c.On(ID_HISTORY_OFF, [this] { OnHistory(false); });
}

CPrintersPage::~CPrintersPage() {
  if (m_initialised) SaveProfile();
  m_list->Model()->DeleteAllItems();  // rows go before the records they point at
}

PrintersPageDialogs& CPrintersPage::Dialogs() {
  static PrintersPageDialogs dialogs;
  return dialogs;
}

void CPrintersPage::OnInitDialog() {
  CRecordListPage::OnInitDialog();
  InitList();
  // Queued, so the first fill runs from the event loop after this method has returned. Qt drops
  // the call if the page is destroyed before then.
  QMetaObject::invokeMethod(this, [this] { Refill(false); }, Qt::QueuedConnection);
}

void CPrintersPage::OnDocumentUpdate(QObject*, quintptr hint, quintptr) { OnCacheNotice(hint, 29, 30, 31); }

// The list's items are raw pointers into the records m_rows holds, so the remembered item and the
// rows go first and m_rows is emptied last.
void CPrintersPage::ClearRows() {
  m_lastItem = nullptr;
  CRecordListPage::ClearRows();
  m_rows.clear();
}

void CPrintersPage::Refill(bool reload) {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  ClearRows();
  doc->RefreshPrinters(m_rows, reload);
  std::vector<const void*> items;
  for (const auto& r : m_rows) items.push_back(r.get());
  ShowRows(items);
}

// Turns a list item into a record that CPrinterData confirms, and remembers the last pair, so the
// many cell, icon and colour requests for one row need a single lookup. Setting m_lastItem to null
// is enough to forget the pair, since a null item is refused before the comparison. On failure
// *out is not written, so callers must test the result.
bool CPrintersPage::Check(const void* item, PrinterRecord** out) const {
  if (!GetDocument() || !item) return false;
  if (item == m_lastItem && m_lastRecord) {
    *out = m_lastRecord;
    return true;
  }
  PrinterRecord* record = nullptr;
  if (!CPrinterData::CheckPrinter(const_cast<PrinterRecord*>(static_cast<const PrinterRecord*>(item)), &record) ||
      !record)
    return false;
  m_lastItem = item;
  m_lastRecord = record;
  *out = record;
  return true;
}

PrinterRecord* CPrintersPage::RowRecord(int row) const {
  return const_cast<PrinterRecord*>(static_cast<const PrinterRecord*>(RowItem(row)));
}

QColor CPrintersPage::RowColour(int row) const {
  return m_list->Model()->data(m_list->Model()->index(row, 0), Qt::ForegroundRole).value<QColor>();
}

void CPrintersPage::SortList() {
  CHaldconDoc* doc = GetDocument();
  if (!doc) return;
  const bool metric = IsMetricLocale();
  auto resolve = [this](const void* item) -> void* {
    PrinterRecord* p = nullptr;
    return Check(item, &p) ? p : nullptr;
  };
  // Held for the whole sort, so that the comparisons read all records under one lock; the locale
  // was read once above for the same run.
  auto lock = doc->Printers().LockData();
  SortRows(resolve, [this, metric](void* a, void* b) {
    return printers::Compare(*static_cast<PrinterRecord*>(a), *static_cast<PrinterRecord*>(b), m_view.sortColumn,
                             m_view.ascending, m_showServer, metric) < 0;
  });
}

std::vector<PrinterRecord*> CPrintersPage::SelectedRecords() const {
  std::vector<PrinterRecord*> out;
  for (const void* item : SelectedItems())
    out.push_back(const_cast<PrinterRecord*>(static_cast<const PrinterRecord*>(item)));
  return out;
}

// Rebuilds the title, text and task links from the current selection: none, several or one. The
// commands call it after saving, because the links offered for one printer depend on its stored
// values.
void CPrintersPage::RefreshDetails() {
  if (!m_details || !m_tasks) return;
  m_tasks->ClearLinks();
  const std::vector<PrinterRecord*> selected = SelectedRecords();
  QString title, text;
  m_details->SetBitmap(0);
  if (selected.empty()) {
    title = printers::Text(61300);
    text = printers::Text(61301);
  } else if (selected.size() > 1) {
    title = printers::Text(57477);
    m_tasks->AddLink(ID_PROPERTIES, 150, printers::Text(61302));
    m_tasks->AddLink(ID_HISTORY_ON, 150, printers::Text(61303));
    m_tasks->AddLink(ID_HISTORY_OFF, 151, printers::Text(61304));
    m_tasks->AddLink(ID_RESET, 151, printers::Text(61305));
  } else {
    PrinterRecord* p = nullptr;
    if (!Check(selected.front(), &p)) {
      title = printers::Text(57442);
    } else {
      PrinterRecord copy;
      {
        // The record is copied inside this short block, so the texts and links are built after the
        // lock is released.
        auto lock = GetDocument()->Printers().LockData();
        copy = *p;
      }
      const bool defaults = printers::IsDefaultsRow(copy);
      title = defaults ? printers::Text(57487) : QString::fromStdString(copy.Printer);
      text = printers::DetailsText(copy);
      m_details->SetBitmap(134);
      m_tasks->AddLink(ID_PROPERTIES, 150, printers::Text(61306));
      // A record that is not stored gets only the properties link. For a stored one the history
      // link offers the opposite of the present state, and the defaults row gets no reset.
      if (copy.bStored) {
        if (copy.LogJobs)
          m_tasks->AddLink(ID_HISTORY_OFF, 151, printers::Text(61304));
        else
          m_tasks->AddLink(ID_HISTORY_ON, 150, printers::Text(61303));
        if (!defaults) m_tasks->AddLink(ID_RESET, 151, printers::Text(61305));
      }
    }
  }
  FinishDetails(title, text);
}

void CPrintersPage::ShowContextMenu(const QPoint& global) {
  const bool any = !m_list->SelectedRows().empty();
  QMenu menu(this);
  AddViewMenu(menu);
  const CommandMap& c = Commands();
  users::AddCommandItem(&menu, c, ID_SELECT_ALL, QStringLiteral("&Select All\tCtrl-A"));
  users::AddCommandItem(&menu, c, ID_REFRESH, QStringLiteral("&Refresh\tF5"));
  menu.addSeparator();
  users::AddCommandItem(&menu, c, ID_RESET, QStringLiteral("R&eset Pages Printed"))->setEnabled(any);
  menu.addSeparator();
  QAction* props = users::AddCommandItem(&menu, c, ID_PROPERTIES, QStringLiteral("&Properties...\tEnter"));
  if (any) menu.setDefaultAction(props);
  menu.exec(global);
}

// Makes the source record for commands on several printers. For history and reset the mask picks
// out the one group of fields that counts, so the other values here are not meant for the
// printers; for the sheet it is the record CommonValues then works on.
std::unique_ptr<PrinterRecord> CPrintersPage::MakeTemplate() const {
  auto t = std::make_unique<PrinterRecord>();
  t->bStored = 1;
  t->Printer = printers::Text(57470).toStdString();
  t->PrintServer.clear();
  t->CostPerPage = 0.05;
  t->LogJobs = 1;
  t->PrinterType = 0;
  t->Watch = 1;
  t->ClientAction = 0;
  return t;
}

void CPrintersPage::OnHistory(bool on) {
  const std::vector<PrinterRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57427, printers::Text(57427));
    return;
  }
  std::unique_ptr<PrinterRecord> t;
  PrinterRecord* source = nullptr;
  if (selected.size() == 1) {
    // A copy: the cached record changes only with its row.
    PrinterRecord* one = nullptr;
    if (!Check(selected.front(), &one)) return;
    // The lock ends with this branch, before SavePrinters is called.
    auto lock = GetDocument()->Printers().LockData();
    t = std::make_unique<PrinterRecord>(*one);
    t->LogJobs = on ? 1 : 0;
    source = t.get();
  } else {
    t = MakeTemplate();
    t->LogJobs = on ? 1 : 0;
    source = t.get();
  }
  // Forgets the remembered record, so that the next Check after the save asks CPrinterData again.
  m_lastItem = nullptr;
  if (!GetDocument()->Printers().SavePrinters(selected.data(), static_cast<int>(selected.size()), source,
                                              kPrinterMaskLogJobs, 0))
    console::ShowSaveFailure(this, GetDocument()->Printers().LastError());
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

void CPrintersPage::OnReset() {
  const std::vector<PrinterRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57427, printers::Text(57427));
    return;
  }
  QString question;
  PrinterRecord* one = nullptr;
  if (selected.size() == 1) {
    if (!Check(selected.front(), &one)) return;
    // The lock ends with this branch, so it is not held while the question waits for an answer.
    auto lock = GetDocument()->Printers().LockData();
    question = users::Arg(users::Arg(printers::Text(57473), QString::fromStdString(one->PrintServer)),
                   QString::fromStdString(one->Printer));
  } else {
    question = printers::Text(57472);
  }
  if (console::MessageBox(this, selected.size() == 1 ? 57473 : 57472, question, console::Buttons::YesNo,
                          console::Icon::Question, printers::Text(57471)) != console::IDYES)
    return;
  std::unique_ptr<PrinterRecord> t;
  if (one) {
    auto lock = GetDocument()->Printers().LockData();
    t = std::make_unique<PrinterRecord>(*one);
  } else {
    t = MakeTemplate();
  }
  PrinterRecord* source = t.get();
  // The zeros go into the separate source record, not the cached one. With the totals mask the
  // same source serves every selected printer, whatever its other fields hold.
  source->TotalPagesPrinted = 0;
  source->TotalExpense = 0;
  m_lastItem = nullptr;
  if (!GetDocument()->Printers().SavePrinters(selected.data(), static_cast<int>(selected.size()), source,
                                              kPrinterMaskTotals, 0))
    console::ShowSaveFailure(this, GetDocument()->Printers().LastError());
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

// Gives the bits that depend only on the kind of sheet; OnProperties adds those that depend on
// what was edited.
std::uint32_t CPrintersPage::SheetMask(PrinterSheetKind kind) {
  // The defaults row's sheet has no restrictions or tracking page: their values are not written.
  if (kind == PrinterSheetKind::Defaults) return kPrinterMaskCosts | kPrinterMaskLogJobs;
  return kPrinterMaskCosts | kPrinterMaskLogJobs | kPrinterMaskRestrictions | kPrinterMaskWatch;
}

void CPrintersPage::OnProperties() {
  const std::vector<PrinterRecord*> selected = SelectedRecords();
  if (selected.empty()) {
    console::MessageBox(this, 57454, printers::Text(57454));
    return;
  }
  CHaldconDoc* doc = GetDocument();
  PrinterSheetEdit edit;
  PrinterSheetKind kind = PrinterSheetKind::SeveralPrinters;
  if (selected.size() == 1) {
    PrinterRecord* record = nullptr;
    if (!Check(selected.front(), &record)) return;
    // The sheet edits a copy: Cancel leaves the cached record as it was.
    auto lock = doc->Printers().LockData();
    kind = printers::IsDefaultsRow(*record) ? PrinterSheetKind::Defaults : PrinterSheetKind::OnePrinter;
    edit.record = *record;
  } else {
    // The sheet shows what the printers share; a field in which they differ shows blank.
    edit.record = *MakeTemplate();
    std::vector<PrinterRecord> own;
    {
      auto lock = doc->Printers().LockData();
      for (PrinterRecord* printer : selected) own.push_back(*printer);
    }
    // The template's values are the starting point; the bits returned name the fields in which the
    // selected printers differ.
    edit.mixed = printers::CommonValues(own, edit.record);
  }
  // The groups offered: the rows' distinct groups, in row order.
  QStringList groups;
  {
    auto lock = doc->Printers().LockData();
    std::set<QString> seen;
    for (int r = 0; r < m_list->Model()->rowCount(); ++r) {
      const QString g = QString::fromStdString(RowRecord(r)->Group);
      // Groups are compared without regard to case: with "Sales" and then "SALES" in the rows,
      // only "Sales" is offered. Empty groups are left out.
      if (!g.isEmpty() && seen.insert(g.toCaseFolded()).second) groups << g;
    }
  }
  doc->RereadSettings();  // the sheet shows the download schedule as it is now
  const QString title = users::Arg(printers::Text(32810), QString::fromStdString(edit.record.Printer));
  if (!Dialogs().sheet || !Dialogs().sheet(this, title, kind, groups, edit)) return;
  m_lastItem = nullptr;
  bool saved = true;
  if (kind != PrinterSheetKind::SeveralPrinters) {
    // Only three bits are let through from extraMask, because CollectChanges sets the restrictions
    // and watch bits for every sheet. Without this filter they would be written for the defaults
    // row too. A defaults sheet with a changed group saves costs, job logging and the group.
    const std::uint32_t mask = SheetMask(kind) | (edit.extraMask & (kPrinterMaskGroup | kPrinterMaskDescription |
                                                                    kPrinterMaskClientAction));
    saved = doc->Printers().SavePrinters(selected.data(), static_cast<int>(selected.size()), &edit.record, mask, 0);
  } else {
    // Each printer takes what the administrator set and keeps its own value of every other field.
    for (PrinterRecord* printer : selected) {
      PrinterRecord source;
      {
        auto lock = doc->Printers().LockData();
        source = *printer;
      }
      // The source starts as the printer's own record and ApplyChosen brings in the chosen fields,
      // so each printer needs its own source and its own save.
      const std::uint32_t mask = printers::ApplyChosen(edit.record, edit.chosen, source);
      PrinterRecord* one[] = {printer};
      // An empty mask means nothing to write for this printer. A failed save does not stop the
      // loop: the others are still tried, and one message follows at the end.
      if (mask && !doc->Printers().SavePrinters(one, 1, &source, mask, 0)) saved = false;
    }
  }
  if (!saved) console::ShowSaveFailure(this, doc->Printers().LastError());
  m_list->Model()->RedrawItems();
  RefreshDetails();
}

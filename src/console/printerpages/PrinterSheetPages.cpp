#include "console/printerpages/PrinterSheetPages.h"

#include "console/CHaldconDoc.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printerpages/CPrinterAttributePages.h"
#include "console/printerpages/CPrinterInfoPage.h"
#include "console/printers/CPrintersPage.h"
#include "console/sitesettings/SettingsUi.h"

void PrinterSheetPages::Install() {
  CPrintersPage::Dialogs().sheet = [](QWidget* parent, const QString& title, PrinterRecord& record,
                                      PrinterSheetKind kind, const QStringList& groups, std::uint32_t& extraMask) {
    auto* page = qobject_cast<CNSFlexPropertyPage*>(parent);
    PrinterSheetPages pages(page ? page->GetDocument() : nullptr, record, kind != PrinterSheetKind::Defaults,
                            groups, kind == PrinterSheetKind::OnePrinter);
    CNSFlexPropertySheet sheet(title, parent ? parent->window() : nullptr, 0, 0, CNSFlexPropertySheet::kNoApply);
    pages.AddPages(sheet);
    if (settings::RunModal(sheet) != CNSFlexPropertySheet::IDOK) return false;
    extraMask = pages.CollectChanges();
    record = pages.Working();
    return true;
  };
}

PrinterSheetPages::PrinterSheetPages(CHaldconDoc* document, const PrinterRecord& record, bool realPrinter,
                                     QStringList groups, bool informationPage)
    : m_document(document),
      m_copy(record),
      m_realPrinter(realPrinter),
      m_informationPage(informationPage && realPrinter),
      m_groups(std::move(groups)) {}

void PrinterSheetPages::AddPages(CNSFlexPropertySheet& sheet, CNSFlexPropertyPage* restrictions) {
  m_info = new CPrinterInfoPage;
  m_info->SetRecord(&m_copy);
  m_info->SetRealPrinter(m_realPrinter);

  if (m_realPrinter) {
    m_exclude = new CExcludePrinter;
    m_exclude->m_nOption = !m_copy.Watch ? 2 : (m_copy.AdvancedCounting ? 0 : 1);
  }

  m_group = new CPrinterGroupPage;
  m_group->m_strGroup = QString::fromStdString(m_copy.Group);
  m_group->m_groups = m_groups;

  if (m_informationPage) {
    m_custom = new CPrinterCustomInfoPage;
    m_custom->m_strDisplayName = QString::fromStdString(m_copy.DisplayName);
    m_custom->m_strManufacture = QString::fromStdString(m_copy.Manufacture);
    m_custom->m_strDriverType = QString::fromStdString(m_copy.DriverType);
    m_custom->m_strSerial = QString::fromStdString(m_copy.Serial);
    m_custom->m_strNote = QString::fromStdString(m_copy.Note);
  }

  m_client = new CPrinterClientActionPage;
  // A template's -1 stands for "each printer keeps its own": no option is checked.
  m_client->m_nOption = m_copy.ClientAction < 0 ? -1 : (m_copy.ClientAction & 15);
  m_client->m_bCheck = m_copy.ClientAction >= 0 && (m_copy.ClientAction & 0x10) != 0;

  CNSFlexPropertyPage* pages[] = {m_info, m_realPrinter ? restrictions : nullptr, m_exclude, m_group, m_custom,
                                  m_client};
  for (CNSFlexPropertyPage* page : pages) {
    if (!page) continue;
    page->SetDocument(m_document);
    sheet.AddPage(page);
  }
}

std::uint32_t PrinterSheetPages::CollectChanges() {
  std::uint32_t mask = kPrinterMaskCosts | kPrinterMaskLogJobs | kPrinterMaskRestrictions | kPrinterMaskWatch;
  if (m_exclude) {
    switch (m_exclude->m_nOption) {
      case 0: m_copy.Watch = 1, m_copy.AdvancedCounting = 1; break;
      case 1: m_copy.Watch = 1, m_copy.AdvancedCounting = 0; break;
      case 2: m_copy.Watch = 0; break;
      default: break;
    }
  }
  if (m_group && m_group->m_bChanged) {
    m_copy.Group = m_group->m_strGroup.toStdString();
    mask |= kPrinterMaskGroup;
  }
  if (m_custom && m_custom->WasShown()) {
    m_copy.DisplayName = m_custom->m_strDisplayName.toStdString();
    m_copy.Manufacture = m_custom->m_strManufacture.toStdString();
    m_copy.DriverType = m_custom->m_strDriverType.toStdString();
    m_copy.Serial = m_custom->m_strSerial.toStdString();
    m_copy.Note = m_custom->m_strNote.toStdString();
    mask |= kPrinterMaskDescription;
  }
  if (m_client && m_client->m_nOption >= 0) {
    m_copy.ClientAction = m_client->m_nOption | (m_client->m_bCheck ? 0x10 : 0);
    mask |= kPrinterMaskClientAction;
  }
  return mask;
}

bool PrinterSheetPages::Save(PrinterRecord* const* printers, int count) {
  const std::uint32_t mask = CollectChanges();
  if (!m_document) return false;
  return m_document->Printers().SavePrinters(printers, count, &m_copy, mask, 0);
}

CPrinterInfoPage* PrinterSheetPages::InfoPage() const { return m_info; }
CExcludePrinter* PrinterSheetPages::ExcludePage() const { return m_exclude; }
CPrinterGroupPage* PrinterSheetPages::GroupPage() const { return m_group; }
CPrinterCustomInfoPage* PrinterSheetPages::CustomInfoPage() const { return m_custom; }
CPrinterClientActionPage* PrinterSheetPages::ClientActionPage() const { return m_client; }

#include "console/printerpages/PrinterSheetPages.h"

#include "console/CHaldconDoc.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printerpages/CPrinterAttributePages.h"
#include "console/printerpages/CPrinterInfoPage.h"

PrinterSheetPages::PrinterSheetPages(CHaldconDoc* document, const PrinterRecord& record, bool realPrinter,
                                     QStringList groups)
    : m_document(document), m_copy(record), m_realPrinter(realPrinter), m_groups(std::move(groups)) {}

void PrinterSheetPages::AddPages(CNSFlexPropertySheet& sheet, CNSFlexPropertyPage* restrictions) {
  m_info = new CPrinterInfoPage;
  m_info->SetRecord(&m_copy);
  m_info->SetRealPrinter(m_realPrinter);

  m_exclude = new CExcludePrinter;
  m_exclude->m_nOption = !m_copy.Watch ? 2 : (m_copy.AdvancedCounting ? 0 : 1);

  m_group = new CPrinterGroupPage;
  m_group->m_strGroup = QString::fromStdString(m_copy.Group);
  m_group->m_groups = m_groups;

  m_custom = new CPrinterCustomInfoPage;
  m_custom->m_strDisplayName = QString::fromStdString(m_copy.DisplayName);
  m_custom->m_strManufacture = QString::fromStdString(m_copy.Manufacture);
  m_custom->m_strDriverType = QString::fromStdString(m_copy.DriverType);
  m_custom->m_strSerial = QString::fromStdString(m_copy.Serial);
  m_custom->m_strNote = QString::fromStdString(m_copy.Note);

  m_client = new CPrinterClientActionPage;
  // A template's -1 stands for "each printer keeps its own": no option is checked.
  m_client->m_nOption = m_copy.ClientAction < 0 ? -1 : (m_copy.ClientAction & 15);
  m_client->m_bCheck = m_copy.ClientAction >= 0 && (m_copy.ClientAction & 0x10) != 0;

  CNSFlexPropertyPage* pages[] = {m_info, restrictions, m_exclude, m_group, m_custom, m_client};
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

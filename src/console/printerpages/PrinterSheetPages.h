#pragma once
// The printer sheet's own pages over a working copy of the printer's record. The pages and their
// dialogs change only the copy; after the sheet's OK the printers page saves the copy, and after
// Cancel the copy is simply dropped, so the cache and the database keep what they had. A sheet
// for several printers shows blank what the printers do not share and tells which fields the
// administrator set. The pages point into this object: it lives as long as the sheet runs.
#include <QPointer>
#include <QStringList>
#include <cstdint>

#include "db/CPrinterData.h"

class CHaldconDoc;
class CNSFlexPropertyPage;
class CNSFlexPropertySheet;
class CPrinterInfoPage;
class CExcludePrinter;
class CPrinterGroupPage;
class CPrinterCustomInfoPage;
class CPrinterClientActionPage;
class CRestrictionsPage;

class PrinterSheetPages {
 public:
  // `record`: one printer's cached record, or the values several printers share, with `mixed`
  // (printers::SheetField bits) naming those they do not; `realPrinter` is false for the
  // "DefaultPrinter" row; `groups`: the printer groups to offer. Several printers have no
  // information page; the defaults row has neither that nor the tracking page.
  PrinterSheetPages(CHaldconDoc* document, const PrinterRecord& record, bool realPrinter, QStringList groups,
                    bool informationPage = true, std::uint32_t mixed = 0);

  // Makes these pages the printers page's property sheet.
  static void Install();

  // Adds the pages in the sheet's order (Settings, the restrictions page when given, Advanced
  // Attributes, Printer Group, Printer Information, Authentication); the sheet owns them.
  void AddPages(CNSFlexPropertySheet& sheet, CRestrictionsPage* restrictions = nullptr);

  // After OK: the pages' values into the working copy; returns the save mask of one printer.
  std::uint32_t CollectChanges();
  // After OK: the printers::SheetField bits the administrator set on the pages.
  std::uint32_t Chosen() const;

  PrinterRecord& Working() { return m_copy; }
  CPrinterInfoPage* InfoPage() const;
  CExcludePrinter* ExcludePage() const;
  CPrinterGroupPage* GroupPage() const;
  CPrinterCustomInfoPage* CustomInfoPage() const;
  CPrinterClientActionPage* ClientActionPage() const;

 private:
  CHaldconDoc* m_document;
  PrinterRecord m_copy;
  bool m_realPrinter;
  bool m_informationPage;
  std::uint32_t m_mixed;
  QStringList m_groups;
  QPointer<CPrinterInfoPage> m_info;
  QPointer<CExcludePrinter> m_exclude;
  QPointer<CPrinterGroupPage> m_group;
  QPointer<CPrinterCustomInfoPage> m_custom;
  QPointer<CPrinterClientActionPage> m_client;
  QPointer<CRestrictionsPage> m_restrictions;
};

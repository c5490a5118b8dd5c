/*
 * Builds the property sheet for one printer, several printers or the defaults row, and turns the
 * closed sheet back into a record with two sets of bits. Install registers the function the
 * printers page calls: it copies the record, adds the pages, runs the sheet and reads the answers
 * after OK. The settings page works on the copy through a pointer, while the other pages hold
 * values of their own that are read back. CollectChanges and Chosen therefore need AddPages first
 * and the sheet still alive.
 */
#include "console/printerpages/PrinterSheetPages.h"

#include "console/CHaldconDoc.h"
#include "console/accountsettings/AccountLogic.h"
#include "console/accountsettings/CRestrictionsPage.h"
#include "console/flex/CNSFlexPropertyPage.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/printerpages/CPrinterAttributePages.h"
#include "console/printerpages/CPrinterInfoPage.h"
#include "console/printers/CPrintersPage.h"
#include "console/printers/PrinterTexts.h"
#include "console/sitesettings/SettingsUi.h"

namespace {

// The restrictions page's controls as fields of the printer sheet.
struct RestrictionField {
  std::uint32_t control;
  std::uint32_t field;
};
// Read in both directions: AddPages turns mixed fields into controls to blank, and Chosen turns
// set controls back into fields. A restriction without a row here would neither show as mixed nor
// be reported as set.
constexpr RestrictionField kRestrictionFields[] = {
    {accountui::kCtlDenyPages, printers::kFieldDenyPages},
    {accountui::kCtlPagesCount, printers::kFieldDenyPagesCount},
    {accountui::kCtlDenySize, printers::kFieldDenySize},
    {accountui::kCtlSizeBytes, printers::kFieldDenySizeBytes},
    {accountui::kCtlDenyTitles, printers::kFieldDenyTitles},
    {accountui::kCtlTitleList, printers::kFieldDenyTitleList},
    {accountui::kCtlDenyColor, printers::kFieldDenyColor},
};

}  // namespace

void PrinterSheetPages::Install() {
  CPrintersPage::Dialogs().sheet = [](QWidget* parent, const QString& title, PrinterSheetKind kind,
                                      const QStringList& groups, PrinterSheetEdit& edit) {
    auto* page = qobject_cast<CNSFlexPropertyPage*>(parent);
    // Declared before the sheet and so destroyed after it, because the settings page keeps a
    // pointer to the copy inside this object.
    PrinterSheetPages pages(page ? page->GetDocument() : nullptr, edit.record, kind != PrinterSheetKind::Defaults,
                            groups, kind == PrinterSheetKind::OnePrinter, edit.mixed);
    CNSFlexPropertySheet sheet(title, parent ? parent->window() : nullptr, 0, 0, CNSFlexPropertySheet::kNoApply);
    // The defaults row has no restrictions page; the sheet owns the page it is given.
    CRestrictionsPage* restrictions = nullptr;
    if (kind != PrinterSheetKind::Defaults) {
      restrictions = new CRestrictionsPage;
      restrictions->SetValues(accountui::RestrictionSettings::From(edit.record));
    }
    pages.AddPages(sheet, restrictions);
    if (settings::RunModal(sheet) != CNSFlexPropertySheet::IDOK) return false;
    // CollectChanges and the restrictions both write into the working copy, so edit.record is
    // taken from it last. On Cancel none of this runs and edit stays as it came.
    edit.extraMask = pages.CollectChanges();
    if (restrictions) restrictions->GetValues().To(pages.Working());
    edit.chosen = pages.Chosen();
    edit.record = pages.Working();
    return true;
  };
}

PrinterSheetPages::PrinterSheetPages(CHaldconDoc* document, const PrinterRecord& record, bool realPrinter,
                                     QStringList groups, bool informationPage, std::uint32_t mixed)
    : m_document(document),
      m_copy(record),
      m_realPrinter(realPrinter),
      m_informationPage(informationPage && realPrinter),
      m_mixed(mixed),
      m_groups(std::move(groups)) {}

void PrinterSheetPages::AddPages(CNSFlexPropertySheet& sheet, CRestrictionsPage* restrictions) {
  m_info = new CPrinterInfoPage;
  m_info->SetRecord(&m_copy);
  m_info->SetRealPrinter(m_realPrinter);
  m_info->SetMixed(m_mixed);

  if (m_realPrinter) {
    m_exclude = new CExcludePrinter;
    // Option 0 is watched with advanced counting, 1 watched without it, 2 not watched, and -1
    // means the printers differ. Watch 1 with AdvancedCounting 0 gives 1; Watch 0 gives 2 whatever
    // AdvancedCounting holds.
    m_exclude->m_nOption =
        m_mixed & printers::kFieldTracking ? -1 : !m_copy.Watch ? 2 : (m_copy.AdvancedCounting ? 0 : 1);
  }

  if (restrictions && m_realPrinter) {
    m_restrictions = restrictions;
    std::uint32_t controls = 0;
    for (const RestrictionField& r : kRestrictionFields)
      if (m_mixed & r.field) controls |= r.control;
    restrictions->SetMixed(controls);
  }

  m_group = new CPrinterGroupPage;
  m_group->m_strGroup = m_mixed & printers::kFieldGroup ? QString() : QString::fromStdString(m_copy.Group);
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
  // Several printers that ask different things show no option checked.
  m_client->m_nOption = m_mixed & printers::kFieldClientAction ? -1 : (m_copy.ClientAction & 15);
  m_client->m_bCheck = (m_copy.ClientAction & 0x10) != 0;
  m_client->m_bCheckMixed = (m_mixed & printers::kFieldClientCreate) != 0;

  // The array's order is the order of the tabs; pages this kind of sheet does not have are null
  // and skipped.
  CNSFlexPropertyPage* pages[] = {m_info, m_restrictions, m_exclude, m_group, m_custom, m_client};
  for (CNSFlexPropertyPage* page : pages) {
    if (!page) continue;
    page->SetDocument(m_document);
    sheet.AddPage(page);
  }
}

std::uint32_t PrinterSheetPages::CollectChanges() {
  // These four bits are set whether or not anything changed; the group, description and client
  // action bits are added below on their own conditions.
  std::uint32_t mask = kPrinterMaskCosts | kPrinterMaskLogJobs | kPrinterMaskRestrictions | kPrinterMaskWatch;
  if (m_exclude) {
    // Option -1 falls through to the default and leaves both fields alone. Option 2 clears Watch
    // only, so AdvancedCounting keeps its earlier value.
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
  if (m_client && (m_client->m_nOption >= 0 || m_client->m_bCheckChosen)) {
    // When only the box was set and no option is checked, the copy's low bits stay: 0x03 with the
    // box checked becomes 0x13. The mask bit is then left out, and Chosen reports the box by
    // itself.
    const int option = m_client->m_nOption >= 0 ? m_client->m_nOption : (m_copy.ClientAction & 15);
    m_copy.ClientAction = option | (m_client->m_bCheck ? 0x10 : 0);
    if (m_client->m_nOption >= 0) mask |= kPrinterMaskClientAction;
  }
  return mask;
}

std::uint32_t PrinterSheetPages::Chosen() const {
  std::uint32_t chosen = m_info ? m_info->Chosen() : 0;
  if (m_restrictions) {
    const std::uint32_t controls = m_restrictions->Chosen();
    for (const RestrictionField& r : kRestrictionFields)
      if (controls & r.control) chosen |= r.field;
  }
  if (m_exclude && m_exclude->m_bChanged) chosen |= printers::kFieldTracking;
  if (m_group && m_group->m_bChanged) chosen |= printers::kFieldGroup;
  if (m_client && m_client->m_bOptionChosen) chosen |= printers::kFieldClientAction;
  if (m_client && m_client->m_bCheckChosen) chosen |= printers::kFieldClientCreate;
  return chosen;
}

// The accessors return null before AddPages, for a page this sheet does not have, and once the
// sheet has deleted its pages.
CPrinterInfoPage* PrinterSheetPages::InfoPage() const { return m_info; }
CExcludePrinter* PrinterSheetPages::ExcludePage() const { return m_exclude; }
CPrinterGroupPage* PrinterSheetPages::GroupPage() const { return m_group; }
CPrinterCustomInfoPage* PrinterSheetPages::CustomInfoPage() const { return m_custom; }
CPrinterClientActionPage* PrinterSheetPages::ClientActionPage() const { return m_client; }

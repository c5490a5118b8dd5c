/*
 * Builds the advanced settings pages and moves their values between the document's configuration
 * and the fields. A constructor lays out the widgets, OnInitDialog fills them and remembers what
 * was shown, an edit sets m_modifiedOwn, and OnApply checks and writes what differs from the
 * remembered values. OnInitDialog therefore has to run before OnApply, or there is nothing
 * sensible to compare with. Times are shown in minutes but stored in milliseconds or seconds, and
 * ReadScaled does the way back. The functions at the end put these pages and the action pages into
 * a property sheet.
 */
#include "console/sitesettings/CAdvConfigPages.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <climits>

#include "console/CHaldconDoc.h"
#include "console/flex/CNSFlexPropertySheet.h"
#include "console/sitesettings/CPaperCostsDlg.h"
#include "console/sitesettings/CQuotaActionPages.h"
#include "console/sitesettings/SettingsLogic.h"
#include "console/sitesettings/SettingsUi.h"

using settings::Item;

namespace {

constexpr QSize kPageSize(430, 340);
constexpr int kMsPerMinute = 60000;
constexpr int kSecondsPerMinute = 60;

QLabel* Wrapped(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setWordWrap(true);
  return l;
}

QLineEdit* DigitsEdit(QWidget* parent, int id) {
  auto* e = Item(new QLineEdit(parent), id);
  // The pattern also accepts an empty text, so that case is left to ParseCount when the page is
  // applied. The validator belongs to the edit and goes with it.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
  e->setMaximumWidth(90);
  return e;
}

// A digits field with its unit after it.
QHBoxLayout* FieldRow(QLineEdit* edit, const char* unit, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addWidget(edit);
  if (unit) row->addWidget(new QLabel(QString::fromUtf8(unit), parent));
  row->addStretch(1);
  return row;
}

// The stored value for the text of a field in a larger unit; false (after the refusal) when the
// text is no count or too large for the stored unit.
bool ReadScaled(QWidget* page, QLineEdit* edit, int factor, int& stored) {
  long long shown = 0;
  // The limit here is far above what an int holds, so that a number which is merely too large gets
  // past the parse and is refused below with the permitted range, not as something that is no
  // number.
  if (!settings::ParseCount(edit->text(), LLONG_MAX / 10, shown)) {
    settings::Message(page, settings::AFX_IDP_PARSE_UINT);
    edit->setFocus();
    return false;
  }
  // In milliseconds an int has room for 35791 minutes, since 35791 * 60000 is 2147460000; one
  // minute more would pass 2147483647.
  if (!settings::ToStoredUnits(shown, factor, stored)) {
    settings::Message(page, settings::AFX_IDP_PARSE_INT_RANGE, console::Icon::Warning, QStringLiteral("0"),
                      QString::number(settings::MaxShownUnits(factor)));
    edit->setFocus();
    return false;
  }
  return true;
}

}  // namespace

CAdvConfigPage::CAdvConfigPage() : CNSFlexPropertyPage(201, QStringLiteral("Advanced Settings"), kPageSize) {
  auto* v = new QVBoxLayout(this);
  // Adds each titled box to the page's layout as it is made, so the order of the calls below is
  // the order on the screen.
  auto group = [&](const char* title) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    v->addWidget(box);
    return box;
  };
  QGroupBox* box = group("Maximum Log Records");
  auto* bv = new QVBoxLayout(box);
  m_maxLog = DigitsEdit(box, IDC_MAX_LOG_RECORDS);
  bv->addLayout(FieldRow(m_maxLog, nullptr, box));
  bv->addWidget(Wrapped("This is the maximum number of print job transactions that will be tracked in your database. "
                        "If you would like to track more, just raise the number above. Varnholt will start to "
                        "overwrite the transactions once it has met the limit above.",
                        box));

  box = group("Database Refresh Timer");
  bv = new QVBoxLayout(box);
  m_sleep = DigitsEdit(box, IDC_SLEEP_TIMER);
  bv->addLayout(FieldRow(m_sleep, "minutes", box));
  bv->addWidget(Wrapped("The Database Refresh Timer checks to see if user balances need to be reset or updated.", box));

  box = group("Allow a Negative Balance on User Accounts");
  bv = new QVBoxLayout(box);
  auto* row = new QHBoxLayout;
  m_group = new QButtonGroup(this);
  // The position in m_radios carries the meaning: 0 is Yes and 1 is No. OnInitDialog,
  // OnResetDefaults and OnApply rely on it.
  m_radios[0] = Item(new QRadioButton(QStringLiteral("Yes"), box), IDC_NEGATIVE_YES);
  m_radios[1] = Item(new QRadioButton(QStringLiteral("No"), box), IDC_NEGATIVE_NO);
  for (int i = 0; i < 2; ++i) {
    m_group->addButton(m_radios[i], i);
    row->addWidget(m_radios[i]);
  }
  row->addStretch(1);
  bv->addLayout(row);
  bv->addWidget(Wrapped("Turning the option on will allow user\u2019s balances to go negative.", box));

  box = group("Pause Print Job Cleanup Interval");
  bv = new QVBoxLayout(box);
  m_cleanup = DigitsEdit(box, IDC_CLEANUP_INTERVAL);
  bv->addLayout(FieldRow(m_cleanup, "minutes", box));
  bv->addWidget(Wrapped("Varnholt checks for paused print jobs in each print queue that have been paused for entry "
                        "into the Varnholt counting engines. Though rare the print jobs can stay paused based on "
                        "print job corruption or the Windows Spooler service failing. This option sets how often "
                        "Varnholt detects and releases these paused jobs.",
                        box));

  auto* reset = Item(new QPushButton(QStringLiteral("Reset Default Settings"), this), IDC_RESET);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(reset);
  v->addLayout(bottom);
  v->addStretch(1);

  connect(reset, &QPushButton::clicked, this, [this] { OnResetDefaults(); });
  // m_modifiedOwn is kept beside the sheet's modified mark, so that OnApply can tell whether this
  // page itself was changed.
  auto mark = [this] {
    m_modifiedOwn = true;
    SetModified(true);
  };
  // textEdited fires for the user's typing but not for setText, so filling the fields in
  // OnInitDialog does not mark the page as changed.
  for (QLineEdit* e : {m_maxLog, m_sleep, m_cleanup}) connect(e, &QLineEdit::textEdited, this, mark);
  connect(m_group, &QButtonGroup::buttonClicked, this, mark);
}

void CAdvConfigPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  if (CHaldconDoc* doc = GetDocument()) {
    CConfigData& config = doc->Config();
    m_maxLog->setText(QString::number(config.GetInt("nMaximumLogRecords")));
    // A stored 7200000 ms is shown as 120 minutes.
    m_sleep->setText(QString::number(settings::ToShownUnits(config.GetInt("nMainServiceSleepTimer"), kMsPerMinute)));
    m_cleanup->setText(
        QString::number(settings::ToShownUnits(config.GetInt("nPausedJobCleanupInterval"), kMsPerMinute)));
    settings::SetRadio(m_radios, 2, config.GetBool("bAllowNegativeBalance") != 0 ? 0 : 1);
  }
  // Done even without a document, so that the remembered values match the fields in that case too.
  RememberShown();
}

// Keeps the texts as displayed, not the stored numbers. A stored time that is no whole number of
// minutes is thus not rewritten merely because another field was edited.
void CAdvConfigPage::RememberShown() {
  m_shownMaxLog = m_maxLog->text();
  m_shownSleep = m_sleep->text();
  m_shownCleanup = m_cleanup->text();
  m_shownNegative = settings::GetRadio(m_radios, 2);
}

// Only fills the fields; the configuration is written when the page is applied. The maximum number
// of log records keeps its value. The page has to be marked by hand, since setText does not raise
// textEdited.
void CAdvConfigPage::OnResetDefaults() {
  m_sleep->setText(QStringLiteral("120"));
  settings::SetRadio(m_radios, 2, 1);
  m_cleanup->setText(QStringLiteral("10"));
  m_modifiedOwn = true;
  SetModified(true);
}

bool CAdvConfigPage::OnApply() {
  if (!m_modifiedOwn) return true;
  CHaldconDoc* doc = GetDocument();
  if (!doc) return true;
  // Every field is checked before anything is written, so a refusal leaves the settings as
  // they were.
  long long maxLog = 0;
  // A field left as shown is not parsed either, so a value already there cannot block a change
  // made elsewhere on the page.
  const bool maxLogChanged = m_maxLog->text() != m_shownMaxLog;
  if (maxLogChanged && !settings::ParseCount(m_maxLog->text(), INT_MAX, maxLog)) {
    settings::Message(this, settings::AFX_IDP_PARSE_UINT);
    m_maxLog->setFocus();
    return false;
  }
  int sleepMs = 0, cleanupMs = 0;
  const bool sleepChanged = m_sleep->text() != m_shownSleep;
  const bool cleanupChanged = m_cleanup->text() != m_shownCleanup;
  if (sleepChanged && !ReadScaled(this, m_sleep, kMsPerMinute, sleepMs)) return false;
  if (cleanupChanged && !ReadScaled(this, m_cleanup, kMsPerMinute, cleanupMs)) return false;
  const int negative = settings::GetRadio(m_radios, 2);
  // A negative index means that neither button is chosen, and then the setting is left alone.
  const bool negativeChanged = negative >= 0 && negative != m_shownNegative;

  CConfigData& config = doc->Config();
  if (maxLogChanged) config.SetInt("nMaximumLogRecords", static_cast<int>(maxLog));
  if (sleepChanged) config.SetInt("nMainServiceSleepTimer", sleepMs);
  // Turns the button's position into the flag: position 0, Yes, is stored as 1.
  if (negativeChanged) config.SetBool("bAllowNegativeBalance", negative == 0 ? 1 : 0);
  if (cleanupChanged) config.SetInt("nPausedJobCleanupInterval", cleanupMs);
  // Reached only after the checks have passed; after a refusal the mark stays set, so the next
  // apply tries again.
  m_modifiedOwn = false;
  // Takes the values just written as the new baseline, so a second apply does not write or
  // announce them again.
  RememberShown();
  // Said as the service takes them: most without a restart.
  const QString notice = settings::AdvancedSettingsNotice(maxLogChanged, sleepChanged, negativeChanged, cleanupChanged);
  // The notice is built from the four change flags; when it comes back empty, no box is shown.
  if (!notice.isEmpty())
    console::MessageBox(this, settings::IDS_ADVANCED_APPLIED, notice, console::Buttons::Ok, console::Icon::Information,
                        settings::Text(settings::IDS_MESSAGE_CAPTION));
  return true;
}

CAdvConfigCBMPage::CAdvConfigCBMPage()
    : CNSFlexPropertyPage(216, QStringLiteral("Authentication Settings"), kPageSize) {
  auto* v = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("User Authentication Timeout"), this);
  auto* bv = new QVBoxLayout(box);
  m_timeout = DigitsEdit(box, IDC_TIMEOUT);
  bv->addLayout(FieldRow(m_timeout, "minutes", box));
  bv->addWidget(Wrapped("Specifies the timeout displayed in by the authentication module on the users screen. If the "
                        "user has not authenticated the job during this time, the job will be deleted.",
                        box));
  v->addWidget(box);
  auto* reset = Item(new QPushButton(QStringLiteral("Reset Default Settings"), this), IDC_RESET);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(reset);
  v->addLayout(bottom);
  v->addStretch(1);
  connect(reset, &QPushButton::clicked, this, [this] { OnResetDefaults(); });
  // Marks the page on typing alone, so OnResetDefaults has to set the same two marks itself.
  connect(m_timeout, &QLineEdit::textEdited, this, [this] {
    m_modifiedOwn = true;
    SetModified(true);
  });
}

void CAdvConfigCBMPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  if (CHaldconDoc* doc = GetDocument())
    m_timeout->setText(
        QString::number(settings::ToShownUnits(doc->Config().GetInt("nClientModuleTimeout"), kSecondsPerMinute)));
  // The text that OnApply compares with; it stays empty when there is no document to read from.
  m_shown = m_timeout->text();
}

void CAdvConfigCBMPage::OnResetDefaults() {
  m_timeout->setText(QStringLiteral("5"));
  m_modifiedOwn = true;
  SetModified(true);
}

bool CAdvConfigCBMPage::OnApply() {
  if (!m_modifiedOwn) return true;
  CHaldconDoc* doc = GetDocument();
  // A text edited back to what was shown counts as unchanged and writes nothing.
  if (!doc || m_timeout->text() == m_shown) return true;
  int seconds = 0;
  // This timeout is stored in seconds, unlike the times on the first page: 5 minutes become 300. A
  // refusal returns false before anything is written.
  if (!ReadScaled(this, m_timeout, kSecondsPerMinute, seconds)) return false;
  doc->Config().SetInt("nClientModuleTimeout", seconds);
  m_shown = m_timeout->text();
  m_modifiedOwn = false;
  return true;
}

CAdvConfigPaperPage::CAdvConfigPaperPage() : CNSFlexPropertyPage(210, QStringLiteral("Paper types"), kPageSize) {
  auto* v = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("Paper Type Costs"), this);
  auto* bv = new QVBoxLayout(box);
  bv->addWidget(Wrapped("Add, remove or modify defualt paper types for all printers.", box));
  auto* row = new QHBoxLayout;
  auto* customize = Item(new QPushButton(QStringLiteral("Customize..."), box), IDC_CUSTOMIZE);
  row->addStretch(1);
  row->addWidget(customize);
  bv->addLayout(row);
  v->addWidget(box);
  v->addStretch(1);
  connect(customize, &QPushButton::clicked, this, [this] { OnCustomize(); });
}

void CAdvConfigPaperPage::OnCustomize() {
  CPaperCostsDlg dlg(GetDocument(), this);
  // Set before the dialog runs, so the flag is in force from the moment it opens.
  dlg.SetGlobal(true);
  settings::RunModal(dlg);
}

namespace settings {

// Adds the pages in the order of the array. Each gets its document before it joins the sheet,
// because the pages read and write their settings through GetDocument; without one, the two pages
// with fields stay blank and their OnApply writes nothing.
void AddAdvancedPages(CNSFlexPropertySheet& sheet, CHaldconDoc* document) {
  CNSFlexPropertyPage* pages[] = {new CAdvConfigPage, new CAdvConfigCBMPage, new CAdvConfigPaperPage};
  for (CNSFlexPropertyPage* page : pages) {
    page->SetDocument(document);
    sheet.AddPage(page);
  }
}

// Does the same for the action pages, so a new page has to be entered in the array at the place
// where it should be added.
void AddActionPages(CNSFlexPropertySheet& sheet, CHaldconDoc* document) {
  CNSFlexPropertyPage* pages[] = {new CQuotaActionPageQuota,     new CQuotaActionPageFileSize,
                                  new CQuotaActionPageFileName,  new CQuotaActionPagePageCount,
                                  new CSecurityPagePrintSecurity, new CQuotaActionPageColor,
                                  new CAuthenticationDefaultPage};
  for (CNSFlexPropertyPage* page : pages) {
    page->SetDocument(document);
    sheet.AddPage(page);
  }
}

}  // namespace settings

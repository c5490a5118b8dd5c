/*
 * Builds the property pages on which an administrator picks what happens to a refused print job
 * and what pop-up text goes with it. CActionPageBase lays out the controls from a Shape and does
 * the loading and saving, while the subclasses mostly just supply a Shape with their configuration
 * keys. Data flows from the configuration into members in OnInitDialog, then into the controls
 * through UpdateData(false), and back the same way in OnApply. What the controls showed after
 * loading is remembered, and a value is written when it differs from that. The balance page adds a
 * second group through ReadMore, UpdateMore and WriteMore, which the base calls at fixed points.
 */
#include "console/sitesettings/CQuotaActionPages.h"

// Before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/CHaldconDoc.h"
#include "console/sitesettings/SettingsUi.h"

using settings::Item;

namespace {
constexpr QSize kPageSize(430, 340);
}  // namespace

// The Shape is copied, but its strings are plain pointers, so they must outlive the constructor at
// least; the keys are used again on each load and apply. String literals, as the subclasses pass,
// meet this. An allowId of 0 leaves m_radios[2] null and m_radioCount at 2, so loops over the
// radios must stop at m_radioCount.
CActionPageBase::CActionPageBase(const Shape& shape)
    : CNSFlexPropertyPage(shape.templateId, QString::fromUtf8(shape.caption), kPageSize), m_shape(shape) {
  m_body = new QVBoxLayout(this);
  auto* box = new QGroupBox(QString::fromUtf8(shape.group), this);
  auto* v = new QVBoxLayout(box);
  if (shape.explanation) {
    auto* l = new QLabel(QString::fromUtf8(shape.explanation), box);
    l->setWordWrap(true);
    v->addWidget(l);
  }
  m_group = new QButtonGroup(this);
  // A radio's position in the array is the number stored in the configuration: 0 deletes, 1 pauses
  // and 2 allows. Reordering the buttons would change the meaning of settings already saved.
  m_radios[0] = Item(new QRadioButton(QStringLiteral("&Delete the print job"), box), IDC_DELETE);
  m_radios[1] = Item(new QRadioButton(QStringLiteral("&Pause the print job"), box), IDC_PAUSE);
  if (shape.allowId) {
    m_radios[2] = Item(new QRadioButton(QString::fromUtf8(shape.allowText), box), shape.allowId);
    m_radioCount = 3;
  }
  for (int i = 0; i < m_radioCount; ++i) {
    m_group->addButton(m_radios[i], i);
    v->addWidget(m_radios[i]);
  }
  m_check = Item(new QCheckBox(QStringLiteral("&Send a pop-up message to the user"), box), shape.checkId);
  v->addSpacing(6);
  v->addWidget(m_check);
  m_text = Item(new QPlainTextEdit(box), shape.textId);
  m_text->setTabChangesFocus(true);
  m_text->setMinimumHeight(70);
  m_text->setMaximumHeight(120);
  v->addWidget(m_text, 1);
  m_body->addWidget(box, 1);
}

// Without a document the members keep their defaults and m_read stays false, which later stops
// OnApply from writing those defaults over real settings.
void CActionPageBase::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  if (CHaldconDoc* doc = GetDocument()) {
    CConfigData& config = doc->Config();
    m_nAction = config.GetInt(m_shape.keys.action);
    m_bPopup = config.GetBool(m_shape.keys.popupEnable) != 0;
    m_strPopupText = QString::fromStdString(doc->GetConfigString(m_shape.keys.popupText));
    m_read = true;
  }
  // Must come before UpdateData(false), because UpdateMore then fills the subclass's controls from
  // the members that ReadMore loads.
  ReadMore();
  UpdateData(false);
  // The remembered values come from the controls, not from the configuration, as a control may not
  // show exactly what was stored. A stored action of 7 checks no button and is remembered as -1,
  // and a stored "\r\n" comes back from the text box as "\n". Comparing with the stored values
  // would take both for edits.
  m_shownAction = settings::GetRadio(m_radios, m_radioCount);
  m_shownPopup = m_check->isChecked();
  m_shownText = m_text->toPlainText();
}

// Saving with no radio checked sets m_nAction to -1. The result is that of UpdateMore, so a
// subclass can refuse the values and make OnApply return false before anything is written.
bool CActionPageBase::UpdateData(bool save) {
  if (save) {
    m_nAction = settings::GetRadio(m_radios, m_radioCount);
    m_bPopup = m_check->isChecked();
    m_strPopupText = m_text->toPlainText();
  } else {
    settings::SetRadio(m_radios, m_radioCount, m_nAction);
    m_check->setChecked(m_bPopup);
    m_text->setPlainText(m_strPopupText);
  }
  return UpdateMore(save);
}

// With a stored action of 7 and no button checked, m_nAction is -1 and the 7 stays. Once Pause is
// checked, m_nAction is 1, differs from the remembered -1 and is written.
bool CActionPageBase::OnApply() {
  if (!UpdateData(true)) return false;
  CHaldconDoc* doc = GetDocument();
  if (!doc || !m_read) return true;
  CConfigData& config = doc->Config();
  // A stored action that no choice stands for is kept while none is checked.
  if (m_nAction >= 0 && m_nAction != m_shownAction) config.SetInt(m_shape.keys.action, m_nAction);
  if (m_bPopup != m_shownPopup) config.SetBool(m_shape.keys.popupEnable, m_bPopup ? 1 : 0);
  if (m_strPopupText != m_shownText) config.SetString(m_shape.keys.popupText, m_strPopupText.toStdString());
  WriteMore();
  // The remembered values move up to what was just applied, so a second apply writes just the
  // changes made since the first.
  m_shownAction = settings::GetRadio(m_radios, m_radioCount);
  m_shownPopup = m_bPopup;
  m_shownText = m_strPopupText;
  return true;
}

CQuotaActionPageFileSize::CQuotaActionPageFileSize()
    : CActionPageBase({153, "File Size Exceeded",
                       "When the user attempts to print a file which exceeds the maximum size:", nullptr,
                       {"nFileSizeAction", "bFileSizePopupEnable", "sFileSizePopupText"}, 0, nullptr}) {}

CQuotaActionPageFileName::CQuotaActionPageFileName()
    : CActionPageBase({154, "File Name Restrictions",
                       "When the user attempts to print a file which has been restricted:", nullptr,
                       {"nFileNameAction", "bFileNamePopupEnable", "sFileNamePopupText"}, 0, nullptr}) {}

CQuotaActionPagePageCount::CQuotaActionPagePageCount()
    : CActionPageBase({158, "Page Count Exceeded",
                       "When the user attempts to print a file which exceeds the maximum number of pages:", nullptr,
                       {"nDenyPagesAction", "bDenyPagesPopupEnable", "sDenyPagesPopupText"}, 0, nullptr}) {}

CQuotaActionPageColor::CQuotaActionPageColor()
    : CActionPageBase({199, "Color Restriction", "When the user attempts to print a file which contains colors:",
                       nullptr, {"nDenyColorAction", "bDenyColorPopupEnable", "sDenyColorPopupText"}, 0, nullptr}) {}

// The third choice has index 2, so a stored 2 checks it here, whereas on a page with two choices a
// stored 2 checks nothing.
CSecurityPagePrintSecurity::CSecurityPagePrintSecurity()
    : CActionPageBase({161, "Print Security", "Select what to do when a user who tries to print isn't recognized",
                       "When a print job is submitted with no username, or an unknown username:",
                       {"nUnknownUserJobAction", "bUnknownUserPopupEnable", "sUnknownUserPopupText"}, IDC_ALLOW,
                       "A&llow the job to print (default)"}) {}

CAuthenticationDefaultPage::CAuthenticationDefaultPage()
    : CActionPageBase({217, "Authentication Security",
                       "Select what to do when the Authentication Module is not detected:", nullptr,
                       {"nAuthenticationDefaultAction", "bAuthenticationDefaultPopupEnable",
                        "sAuthenticationDefaultPopupText"},
                       IDC_ALLOW, "&Allow the print job to print (Default)"}) {}

// The last two numbers replace the Shape's default ids 1055 and 1068 for the common check box and
// text.
CQuotaActionPageQuota::CQuotaActionPageQuota()
    : CActionPageBase({155, "Account Balance", "Account Balance",
                       "When the Balance in the users Account does not have enough money to print a job",
                       {"nFileQuotaAction", "bFileQuotaPopupEnable", "sFileQuotaPopupText"}, 0, nullptr, 1061,
                       1060}),
      m_Threshold(std::make_unique<TKCurrencyEdit>()) {
  auto* box = new QGroupBox(QStringLiteral("Low Balance Warning"), this);
  auto* v = new QVBoxLayout(box);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("When the users balance remaining has reached"), box));
  // Holds a plain line edit for now; ReadMore puts m_Threshold in its place.
  m_thresholdHolder = settings::MoneyItem(box, IDC_THRESHOLD);
  row->addWidget(m_thresholdHolder);
  row->addStretch(1);
  v->addLayout(row);
  m_warnCheck = Item(new QCheckBox(QStringLiteral("Send a pop-up message to the &user"), box), IDC_WARN_CHECK);
  v->addWidget(m_warnCheck);
  m_warnText = Item(new QPlainTextEdit(box), IDC_WARN_TEXT);
  m_warnText->setTabChangesFocus(true);
  m_warnText->setMinimumHeight(60);
  m_warnText->setMaximumHeight(120);
  v->addWidget(m_warnText, 1);
  Body()->addWidget(box, 1);
}

// Defined here because the header only forward-declares TKCurrencyEdit, and unique_ptr needs the
// complete type to delete it. Members go before the QWidget base deletes its children, so the edit
// has left its holder by the time the holder is deleted.
CQuotaActionPageQuota::~CQuotaActionPageQuota() = default;

void CQuotaActionPageQuota::ReadMore() {
  if (CHaldconDoc* doc = GetDocument()) {
    CConfigData& config = doc->Config();
    m_bWarning = config.GetBool("bFileThreshholdPopupEnable") != 0;
    // Despite the key's name, the value is the amount shown in the currency edit. The spelling
    // "Threshhold" must stay the same here and in WriteMore, or saved settings would no longer be
    // found.
    m_dThreshold = config.GetDouble("nFileThreshholdPagesLeft");
    m_strWarningText = QString::fromStdString(doc->GetConfigString("sFileThreshholdPopupText"));
  }
  m_Threshold->SetValue(m_dThreshold);
  settings::InstallCurrencyEdit(*m_Threshold, m_thresholdHolder, IDC_THRESHOLD, -1);
  // Set again after the install, so the edit ends up with m_dThreshold whatever the install did to
  // its contents.
  m_Threshold->SetValue(m_dThreshold);
  m_shownWarning = m_bWarning;
  m_shownWarningText = m_strWarningText;
  // Read back through the edit, as UpdateMore does, so that a change made by the edit's own
  // formatting appears on both sides of the comparison and is not taken for typing.
  m_Threshold->GetValue(m_shownThreshold);
}

bool CQuotaActionPageQuota::UpdateMore(bool save) {
  if (save) {
    m_bWarning = m_warnCheck->isChecked();
    m_strWarningText = m_warnText->toPlainText();
    // While the edit has no window, m_dThreshold keeps the value it had. The loading branch leaves
    // the threshold out because ReadMore has set it already.
    if (m_Threshold->IsWindow()) m_Threshold->GetValue(m_dThreshold);
  } else {
    m_warnCheck->setChecked(m_bWarning);
    m_warnText->setPlainText(m_strWarningText);
  }
  return true;
}

// OnApply calls this after UpdateData(true), so the members hold what the controls show. The exact
// comparison of doubles works because both amounts come from the same edit.
void CQuotaActionPageQuota::WriteMore() {
  CHaldconDoc* doc = GetDocument();
  if (!doc || !Read()) return;
  CConfigData& config = doc->Config();
  if (m_bWarning != m_shownWarning) config.SetBool("bFileThreshholdPopupEnable", m_bWarning ? 1 : 0);
  if (m_dThreshold != m_shownThreshold) config.SetDouble("nFileThreshholdPagesLeft", m_dThreshold);
  if (m_strWarningText != m_shownWarningText)
    config.SetString("sFileThreshholdPopupText", m_strWarningText.toStdString());
  m_shownWarning = m_bWarning;
  m_shownWarningText = m_strWarningText;
  m_shownThreshold = m_dThreshold;
}

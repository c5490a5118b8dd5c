/*
 * Shows a printer's type, price and job history setting and edits them in the PrinterRecord given
 * to SetRecord, which has to come before OnInitDialog. Type and charging choices go into the
 * record on the click; the price and the history box follow in OnApply. m_chosen gathers bits for
 * fields set here, so that several printers can be edited together: a field in which they differ
 * starts blank, and Chosen returns the bits. The address dialog changes the same record, while the
 * schedule dialog opened from it writes to the document's configuration directly.
 */
#include "console/printerpages/CPrinterInfoPage.h"

// Before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <climits>
#include <functional>

#include "console/CHaldconDoc.h"
#include "console/accountsettings/DialogItems.h"
#include "console/printers/PrinterTexts.h"
#include "console/sitesettings/CPaperCostsDlg.h"
#include "console/sitesettings/SettingsLogic.h"
#include "console/sitesettings/SettingsUi.h"
#include "db/CPrinterData.h"
#include "db/DbHelpers.h"

using settings::Item;

namespace {

constexpr QSize kPageSize(470, 420);
constexpr int kMinutesPerHour = 60;

// A picture that selects its printer type when clicked.
class ClickPicture : public QLabel {
 public:
  // Takes a callback instead of declaring a signal, so this local class needs no Q_OBJECT macro.
  ClickPicture(QWidget* parent, std::function<void()> clicked) : QLabel(parent), clicked_(std::move(clicked)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Acts on the press, not on the release, and only for the left button. An empty callback is
    // allowed.
    if (e->button() == Qt::LeftButton && clicked_) clicked_();
  }

 private:
  std::function<void()> clicked_;
};

// The pictures of the three printer types, in colour for the chosen type and dimmed for the others.
QPixmap TypePicture(int type, bool chosen) {
  // The same size as the page gives its picture labels with setFixedSize; the coordinates below
  // are laid out for it.
  QPixmap pm(48, 40);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The chosen and the dimmed picture differ in these three colours only; the shapes are the same.
  const QColor body = chosen ? QColor(70, 110, 180) : QColor(175, 175, 175);
  const QColor dark = chosen ? QColor(35, 55, 100) : QColor(130, 130, 130);
  const QColor paper = chosen ? Qt::white : QColor(235, 235, 235);
  p.setPen(QPen(dark, 1.2));
  if (type == 1) {  // a wide plotter on legs with a long sheet
    p.setBrush(paper);
    p.drawRect(QRectF(8, 20, 32, 12));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2, 8, 44, 12), 3, 3);
    p.drawLine(QPointF(6, 20), QPointF(6, 38));
    p.drawLine(QPointF(42, 20), QPointF(42, 38));
  } else {
    // Painted from back to front: the upper sheet, the body over its lower edge, then the lower
    // sheet over the body. The upper sheet spans y 4 to 16 and the body starts at 14, so the last
    // 2 pixels are covered and the sheet seems to go in.
    p.setBrush(paper);
    p.drawRect(QRectF(14, 4, 20, 12));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4, 14, 40, 18), 3, 3);
    p.setBrush(paper);
    p.drawRect(QRectF(12, 28, 24, 8));
    if (type == 2) {  // a scanner lid on top
      p.setBrush(dark);
      p.drawRoundedRect(QRectF(4, 1, 40, 5), 2, 2);
    }
  }
  return pm;
}

QLabel* Wrapped(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setWordWrap(true);
  return l;
}

// The buttons get the codes IDOK and IDCANCEL as their ids. The box comes back unconnected: each
// dialog connects it and ends with done() and the same codes, which the page compares with
// RunModal's result.
QDialogButtonBox* OkCancel(QDialog* dlg) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  Item(buttons->button(QDialogButtonBox::Ok), CPaperCostsDlg::IDOK);
  Item(buttons->button(QDialogButtonBox::Cancel), CPaperCostsDlg::IDCANCEL);
  return buttons;
}

}  // namespace

// ---- CMfpScheduleDlg ----

CMfpScheduleDlg::CMfpScheduleDlg(CHaldconDoc* document, QWidget* parent) : QDialog(parent), m_document(document) {
  setObjectName(QStringLiteral("220"));
  setWindowTitle(QStringLiteral("Multifunctional Printer Schedule"));
  auto* v = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_start = Item(new QTimeEdit(this), IDC_START);
  m_start->setDisplayFormat(QStringLiteral("H:mm:ss"));
  form->addRow(QStringLiteral("Starting at:"), m_start);
  auto* row = new QHBoxLayout;
  m_repeat = Item(new QLineEdit(this), IDC_REPEAT);
  // Only digits can be typed, so a sign or a decimal point does not get as far as OnOK, but an
  // empty field can. The upper bound is tested in OnOK.
  m_repeat->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_repeat));
  m_repeat->setMaximumWidth(70);
  row->addWidget(m_repeat);
  row->addWidget(new QLabel(QStringLiteral("Hours"), this));
  row->addStretch(1);
  form->addRow(QStringLiteral("Repeat every:"), row);
  v->addLayout(form);
  QDialogButtonBox* buttons = OkCancel(this);
  v->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(CPaperCostsDlg::IDCANCEL); });

  // Without a document, or without a stored start time that parses, the stored interval is not
  // read and m_nRepeatHours keeps its initial value.
  if (m_document) {
    const std::string start = m_document->GetConfigString("sMFPDownloadStartTime");
    if (!start.empty() && settings::ParseStartTime(start, m_nHour, m_nMinute, m_nSecond)) {
      const long long hours =
          settings::ToShownUnits(m_document->Config().GetInt("nMFPDownloadRepeatMinutesInterval"), kMinutesPerHour);
      // The configuration holds minutes and the dialog shows hours, so 1440 appears as 24. A
      // negative value becomes 0, as the member is unsigned.
      m_nRepeatHours = hours > 0 ? static_cast<unsigned>(hours) : 0;
    }
  }
  m_start->setTime(QTime(m_nHour, m_nMinute, m_nSecond));
  m_repeat->setText(QString::number(m_nRepeatHours));
}

// Checks the input before it stores anything: a count that fails gets a message and the focus, the
// dialog stays open and the result is false.
bool CMfpScheduleDlg::OnOK() {
  long long hours = 0;
  if (!settings::ParseCount(m_repeat->text(), LLONG_MAX / 10, hours)) {
    settings::Message(this, settings::AFX_IDP_PARSE_UINT);
    m_repeat->setFocus();
    return false;
  }
  // 0 stands for once a day: it becomes 24 hours and is stored as 1440 minutes. The replacement
  // comes before the conversion, so this dialog does not store an interval of 0.
  if (hours == 0) hours = 24;
  int minutes = 0;
  // The limit given to ParseCount is far above an int, so a count that parses may still not fit
  // once it is turned into minutes.
  if (!settings::ToStoredUnits(hours, kMinutesPerHour, minutes)) {
    settings::Message(this, settings::AFX_IDP_PARSE_INT_RANGE, console::Icon::Warning, QStringLiteral("0"),
                      QString::number(settings::MaxShownUnits(kMinutesPerHour)));
    m_repeat->setFocus();
    return false;
  }
  const QTime t = m_start->time();
  m_nHour = t.hour();
  m_nMinute = t.minute();
  m_nSecond = t.second();
  m_nRepeatHours = static_cast<unsigned>(hours);
  if (m_document) {
    // Both go to the database now, whatever becomes of the printer sheet; a value already
    // stored is not written again.
    CConfigData& config = m_document->Config();
    const std::string start = settings::FormatStartTime(m_nHour, m_nMinute, m_nSecond);
    if (config.GetString("sMFPDownloadStartTime") != start) config.SetString("sMFPDownloadStartTime", start);
    if (config.GetString("nMFPDownloadRepeatMinutesInterval") != std::to_string(minutes))
      config.SetInt("nMFPDownloadRepeatMinutesInterval", minutes);
  }
  done(CPaperCostsDlg::IDOK);
  return true;
}

// ---- CPrinterAddressDlg ----

CPrinterAddressDlg::CPrinterAddressDlg(CHaldconDoc* document, PrinterRecord* record, QWidget* parent)
    : QDialog(parent), m_document(document), m_pRecord(record) {
  setObjectName(QStringLiteral("219"));
  setWindowTitle(QStringLiteral("Printer Address"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(Wrapped("Specify the address to the Multifunctional Printer. Use the appropriate DNS or IP address.", this));
  auto* row = new QHBoxLayout;
  m_host = Item(new QLineEdit(this), IDC_HOST);
  m_host->setMinimumWidth(200);
  m_port = Item(new QLineEdit(this), IDC_PORT);
  m_port->setMaximumWidth(60);
  row->addWidget(m_host, 1);
  row->addWidget(new QLabel(QStringLiteral("Port:"), this));
  row->addWidget(m_port);
  v->addLayout(row);
  auto* bottom = new QHBoxLayout;
  auto* schedule = Item(new QPushButton(QStringLiteral("Edit download schedule"), this), IDC_SCHEDULE);
  // Otherwise Enter could press this button instead of OK.
  schedule->setAutoDefault(false);
  bottom->addWidget(schedule);
  bottom->addStretch(1);
  QDialogButtonBox* buttons = OkCancel(this);
  bottom->addWidget(buttons);
  v->addLayout(bottom);
  connect(schedule, &QPushButton::clicked, this, [this] { OnSchedule(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(CPaperCostsDlg::IDCANCEL); });

  std::string host, port;
  // MFPAddress keeps host and port in one string. SplitAddress takes it apart here and JoinAddress
  // puts it together in OnOK, so the two have to agree on its form. Without a record both fields
  // start empty.
  settings::SplitAddress(m_pRecord ? m_pRecord->MFPAddress : std::string(), host, port);
  m_strHost = QString::fromStdString(host);
  m_strPort = QString::fromStdString(port);
  m_host->setText(m_strHost);
  m_port->setText(m_strPort);
}

// Changes the record only, and not before OK; Cancel leaves MFPAddress as it was.
void CPrinterAddressDlg::OnOK() {
  m_strHost = m_host->text();
  m_strPort = m_port->text();
  if (m_pRecord) m_pRecord->MFPAddress = settings::JoinAddress(m_strHost.toStdString(), m_strPort.toStdString());
  done(CPaperCostsDlg::IDOK);
}

// The schedule is stored by its own OK, so cancelling the address dialog afterwards does not take
// it back.
void CPrinterAddressDlg::OnSchedule() {
  CMfpScheduleDlg dlg(m_document, this);
  settings::RunModal(dlg);
}

// ---- CPrinterInfoPage ----

CPrinterInfoPage::CPrinterInfoPage()
    : CNSFlexPropertyPage(218, QStringLiteral("Settings"), kPageSize), m_Cost(std::make_unique<TKCurrencyEdit>()) {
  auto* v = new QVBoxLayout(this);

  auto* typeBox = new QGroupBox(QStringLiteral("Printer Type"), this);
  auto* grid = new QGridLayout(typeBox);
  m_typeGroup = new QButtonGroup(this);
  // The index in these arrays is the printer type: 0 standard, 1 plotter, 2 multifunctional. The
  // same number is the button's id in the group, the value in the record's PrinterType and the
  // argument of TypePicture, so the order is fixed.
  const int radioIds[] = {IDC_STANDARD, IDC_PLOTTER, IDC_MFP};
  const int pictureIds[] = {IDC_PIC_STANDARD, IDC_PIC_PLOTTER, IDC_PIC_MFP};
  const int textIds[] = {IDC_TEXT_STANDARD, IDC_TEXT_PLOTTER, IDC_TEXT_MFP};
  const char* radioTexts[] = {"&Standard Printer", "&Plotter", "&Multifunctional Printer"};
  const char* typeTexts[] = {
      "This is a Standard Printer and will be tracked by Pages, Copies, Page Size, B/W, Color, and Duplex settings. "
      "(Supports all Printers)",
      "This is a Large Format Printer (Plotter) and will be tracked by Print Job Length, B/W, and Color. This reports "
      "inches or centimeters. (Supports all Large Format Printers)",
      "This is a Multifunctional Printer and will be tracked as a Standard Printer and it will track walk up copies by "
      "Pages, Copies, Page Size, B/W, Color, and Duplex settings. (Supports Hewlett Packard Multifunctional Printers "
      "Only)"};
  for (int i = 0; i < 3; ++i) {
    m_pictures[i] = Item(new ClickPicture(typeBox, [this, i] { OnTypeClicked(i); }), pictureIds[i]);
    m_pictures[i]->setFixedSize(48, 40);
    m_types[i] = Item(new QRadioButton(QString::fromUtf8(radioTexts[i]), typeBox), radioIds[i]);
    m_typeGroup->addButton(m_types[i], i);
    m_texts[i] = Item(Wrapped(typeTexts[i], typeBox), textIds[i]);
    // Each type takes two grid rows, the radio button above its text and the picture across both:
    // type 2 has rows 4 and 5.
    grid->addWidget(m_pictures[i], i * 2, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(m_types[i], i * 2, 1);
    grid->addWidget(m_texts[i], i * 2 + 1, 1);
  }
  m_address = Item(new QPushButton(QStringLiteral("Edit Address"), typeBox), IDC_EDIT_ADDRESS);
  // Row 5 is the text row of type 2, so the button stands beside the one type for which
  // UpdateControls enables it.
  grid->addWidget(m_address, 5, 2, Qt::AlignBottom);
  grid->setColumnStretch(1, 1);
  v->addWidget(typeBox);

  auto* costBox = new QGroupBox(QStringLiteral("How to charge for printing"), this);
  auto* cv = new QVBoxLayout(costBox);
  m_costGroup = new QButtonGroup(this);
  m_costs[0] = Item(new QRadioButton(QStringLiteral("Use Default Printer Settings"), costBox), IDC_USE_DEFAULTS);
  m_costs[1] = Item(new QRadioButton(settings::Text(settings::IDS_COST_PER_PAGE), costBox), IDC_SIMPLE);
  m_costs[2] = Item(new QRadioButton(QStringLiteral("Advanced - Configure page cost based on color, page size and "
                                                    "duplex."),
                                     costBox),
                    IDC_ADVANCED);
  for (int i = 0; i < 3; ++i) m_costGroup->addButton(m_costs[i], i);
  cv->addWidget(m_costs[0]);
  auto* simpleRow = new QHBoxLayout;
  simpleRow->addWidget(m_costs[1]);
  // Only a place for the price: OnInitDialog puts the currency edit into it and, where prices
  // differ, the blank field as well.
  m_costHolder = settings::MoneyItem(costBox, IDC_COST);
  simpleRow->addWidget(m_costHolder);
  simpleRow->addStretch(1);
  cv->addLayout(simpleRow);
  auto* advancedRow = new QHBoxLayout;
  advancedRow->addWidget(m_costs[2], 1);
  m_customize = Item(new QPushButton(QStringLiteral("Customize..."), costBox), IDC_CUSTOMIZE);
  advancedRow->addWidget(m_customize);
  cv->addLayout(advancedRow);
  v->addWidget(costBox);

  auto* historyBox = new QGroupBox(QStringLiteral("Print Job History"), this);
  auto* hv = new QVBoxLayout(historyBox);
  m_logJobs = Item(new QCheckBox(QStringLiteral("Store Job &History"), historyBox), IDC_LOG_JOBS);
  hv->addWidget(m_logJobs);
  hv->addWidget(Wrapped("Enabling this option causes Varnholt to store a running history of every print job printed "
                        "to this printer.  This data can be viewed in the Reports tab.",
                        historyBox));
  v->addWidget(historyBox);
  v->addStretch(1);
  GrowToLayout();

  // idClicked comes from clicks and not from checking a button in code, so m_chosen does not pick
  // up a value that was merely loaded.
  connect(m_typeGroup, &QButtonGroup::idClicked, this, [this](int id) {
    m_chosen |= printers::kFieldType;
    OnTypeClicked(id);
  });
  connect(m_costGroup, &QButtonGroup::idClicked, this, [this] {
    m_chosen |= printers::kFieldCostSettings;
    OnCostClicked();
  });
  connect(m_customize, &QPushButton::clicked, this, [this] { OnCustomize(); });
  connect(m_address, &QPushButton::clicked, this, [this] { OnEditAddress(); });
  connect(m_logJobs, &QCheckBox::clicked, this, [this] { m_chosen |= printers::kFieldLogJobs; });
  // The currency edit reports by notification codes in one signal, so the handler sorts them out
  // by code.
  connect(m_Cost.get(), &TKWnd::commandNotified, this, [this](UINT, WORD code) {
    if (code == TKCurrencyEdit::EN_CHANGE) m_chosen |= printers::kFieldCostPerPage;
    // Left without a price typed, the field of several prices is blank again.
    if (code == TKCurrencyEdit::EN_KILLFOCUS && Blank(printers::kFieldCostPerPage)) ShowCostBlank(true);
  });
}

// Defined here, where TKCurrencyEdit is a complete type, which m_Cost needs in order to delete it.
CPrinterInfoPage::~CPrinterInfoPage() = default;

// The page keeps the pointer and writes through it, so the record has to live as long as the page
// uses it. Null is ignored and leaves an earlier record in place.
void CPrinterInfoPage::SetRecord(PrinterRecord* record) {
  if (record) m_pRecord = record;
}

void CPrinterInfoPage::OnInitDialog() {
  CNSFlexPropertyPage::OnInitDialog();
  // Without a record the controls show what the members already hold. On the page for the defaults
  // a CostSettings of 0 becomes 1 in the record itself, not just on display.
  if (m_pRecord) {
    // The defaults cannot point to themselves.
    if (!m_bRealPrinter && m_pRecord->CostSettings == 0) m_pRecord->CostSettings = 1;
    m_dCost = m_pRecord->CostPerPage;
    m_bLogJobs = m_pRecord->LogJobs != 0;
    // Several printers of different kinds, or charged in different ways, show no choice.
    m_nPrinterType = Blank(printers::kFieldType) ? -1 : m_pRecord->PrinterType;
    // With -1 UpdateControls matches neither 1 nor 2, so the price and the Customize button stay
    // disabled until a choice is made.
    m_nCostSettings = Blank(printers::kFieldCostSettings) ? -1 : m_pRecord->CostSettings;
  }
  m_Cost->SetValue(m_dCost);
  settings::InstallCurrencyEdit(*m_Cost, m_costHolder, IDC_COST, 3);
  m_Cost->SetValue(m_dCost);
  settings::SetRadio(m_types, 3, m_nPrinterType);
  settings::SetRadio(m_costs, 3, m_nCostSettings);
  m_logJobs->setChecked(m_bLogJobs);
  // Has to follow setChecked, which would end the mixed state. OnApply knows the untouched box by
  // Qt::PartiallyChecked.
  if (Blank(printers::kFieldLogJobs)) accountui::ShowMixed(m_logJobs);
  // The test of m_costBlank keeps a repeated call from adding a second field.
  if (Blank(printers::kFieldCostPerPage) && !m_costBlank) {
    // The currency edit always shows an amount: a plain field stands in its place until the
    // administrator goes into it.
    m_costBlank = Item(new QLineEdit(m_costHolder), IDC_COST_BLANK);
    // Typing cannot land in a read-only field, but it still takes the focus, which is what
    // eventFilter waits for.
    m_costBlank->setReadOnly(true);
    m_costBlank->setMinimumWidth(m_Cost->minimumWidth());
    // The currency edit may have no height yet, and a fixed height of 0 would leave nothing to see
    // or click, so the field's own size hint is the fallback.
    m_costBlank->setFixedHeight(m_Cost->height() > 0 ? m_Cost->height() : m_costBlank->sizeHint().height());
    m_costHolder->layout()->addWidget(m_costBlank);
    m_costBlank->installEventFilter(this);
    ShowCostBlank(true);
  }
  UpdateControls();
}

bool CPrinterInfoPage::eventFilter(QObject* watched, QEvent* e) {
  // Going into the blank field swaps it for the currency edit and hands the focus on, so a price
  // can be typed at once. The event itself still goes to the base class.
  if (watched == m_costBlank && e->type() == QEvent::FocusIn) {
    ShowCostBlank(false);
    m_Cost->setFocus(Qt::OtherFocusReason);
  }
  return CNSFlexPropertyPage::eventFilter(watched, e);
}

// Exactly one of the two fields is shown after the call. Where no blank field was made, nothing
// changes.
void CPrinterInfoPage::ShowCostBlank(bool blank) {
  if (!m_costBlank) return;
  m_costBlank->setVisible(blank);
  m_Cost->setVisible(!blank);
}

// isVisibleTo asks whether the field would show if its holder did, so the answer also holds while
// the page is hidden behind another tab, where isVisible would give false. Without a blank field
// the result is false.
bool CPrinterInfoPage::CostShownBlank() const { return m_costBlank && m_costBlank->isVisibleTo(m_costHolder); }

std::uint32_t CPrinterInfoPage::Chosen() const {
  // Adds to a copy, so m_chosen itself stays as the handlers left it. With the cost choice made,
  // m_nCostSettings at 1 and a price on show, the result has the price bit too; while the blank
  // field shows, that bit is not added.
  std::uint32_t chosen = m_chosen;
  // Choosing the simple cost chooses the price shown with it.
  if ((chosen & printers::kFieldCostSettings) && m_nCostSettings == 1 && !CostShownBlank())
    chosen |= printers::kFieldCostPerPage;
  return chosen;
}

void CPrinterInfoPage::UpdateControls() {
  // Choice 0 refers to the default settings, so it is open to a real printer only.
  m_costs[0]->setEnabled(m_bRealPrinter);
  for (int i = 0; i < 3; ++i) {
    m_texts[i]->setEnabled(m_nPrinterType == i);
    // The pictures are drawn anew on each call, since the colours depend on the chosen type.
    m_pictures[i]->setPixmap(TypePicture(i, m_nPrinterType == i));
  }
  m_address->setEnabled(m_nPrinterType == 2);
  m_Cost->setEnabled(m_nCostSettings == 1);
  m_Cost->update();
  if (m_costBlank) m_costBlank->setEnabled(m_nCostSettings == 1);
  m_customize->setEnabled(m_nCostSettings == 2);
  // Only type 1 is priced by length, per centimetre or per inch depending on the locale. Types 0
  // and 2, and -1 for no type, keep the price per page.
  int label = settings::IDS_COST_PER_PAGE;
  if (m_nPrinterType > 0 && m_nPrinterType != 2)
    label = IsMetricLocale() ? settings::IDS_COST_PER_CM : settings::IDS_COST_PER_INCH;
  m_costs[1]->setText(settings::Text(label));
}

// Checks the radio button as well, because a click on a picture arrives here without one on the
// button. The record changes at once, so a dialog opened next from this page is given the new
// type.
void CPrinterInfoPage::OnTypeClicked(int type) {
  m_nPrinterType = type;
  settings::SetRadio(m_types, 3, type);
  if (m_pRecord) m_pRecord->PrinterType = static_cast<std::uint8_t>(type);
  UpdateControls();
}

void CPrinterInfoPage::OnCostClicked() {
  const int choice = settings::GetRadio(m_costs, 3);
  // With nothing checked the record must stay as it is: cast to uint8_t, -1 would be stored as
  // 255.
  if (choice < 0) return;
  m_nCostSettings = choice;
  if (m_pRecord) m_pRecord->CostSettings = static_cast<std::uint8_t>(choice);
  UpdateControls();
}

void CPrinterInfoPage::OnCustomize() {
  CPaperCostsDlg dlg(GetDocument(), this);
  dlg.SetGlobal(false);
  dlg.SetRecord(m_pRecord);
  // The bit is set for IDOK only, so a cancelled dialog does not count as a choice.
  if (settings::RunModal(dlg) == CPaperCostsDlg::IDOK) m_chosen |= printers::kFieldPaperCosts;
}

void CPrinterInfoPage::OnEditAddress() {
  CPrinterAddressDlg dlg(GetDocument(), m_pRecord, this);
  if (settings::RunModal(dlg) == CPaperCostsDlg::IDOK) m_chosen |= printers::kFieldAddress;
}

// The one check that can refuse runs before anything is copied, so a result of false leaves the
// members and the record as they were.
bool CPrinterInfoPage::OnApply() {
  // The simple cost for several printers of different prices needs the price they are to have.
  if (m_nCostSettings == 1 && (m_chosen & printers::kFieldCostSettings) && CostShownBlank()) {
    settings::Message(this, settings::IDS_ENTER_COST);
    // Focus on the blank field makes eventFilter bring up the currency edit, ready for the price.
    m_costBlank->setFocus(Qt::OtherFocusReason);
    return false;
  }
  // The price is read only if the edit's window exists and the blank field is not in its place;
  // otherwise m_dCost keeps its value.
  if (m_Cost->IsWindow() && !CostShownBlank()) m_Cost->GetValue(m_dCost);
  const int type = settings::GetRadio(m_types, 3);
  if (type >= 0) m_nPrinterType = type;
  if (m_pRecord) {
    if (!CostShownBlank()) m_pRecord->CostPerPage = m_dCost;
    // A box or choice still blank keeps each printer's own.
    if (m_logJobs->checkState() != Qt::PartiallyChecked) {
      m_bLogJobs = m_logJobs->isChecked();
      m_pRecord->LogJobs = m_bLogJobs ? 1 : 0;
    }
    // -1 means that no type was chosen and must not reach the cast. CostSettings is not copied
    // here, as OnCostClicked has already put it into the record.
    if (m_nPrinterType >= 0) m_pRecord->PrinterType = static_cast<std::uint8_t>(m_nPrinterType);
  }
  return true;
}

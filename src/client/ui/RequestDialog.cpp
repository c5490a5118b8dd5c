/*
 * Builds a form from one ServerMessage and turns what the user does with it into an Answered or
 * Unanswered signal. Input fields are created only when the request asks for them, so the methods
 * test each pointer and take null as "not asked". Print and Cancel job both go through Send, which
 * locks the buttons until the receiver of Answered calls Delivered or NotDelivered. The countdown
 * and closing the window end the dialog through Finish without an answer. Two flags order all
 * this: sending_ while a reply is under way, done_ once the dialog is over.
 */
#include "client/ui/RequestDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/win32/ErrorWords.h"

namespace haldclient {
namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

QLabel* Value(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);  // texts from the network are never read as markup
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setWordWrap(true);
  return l;
}

// Code 0 and codes not listed here give an empty text, and the constructor then hides the error
// label.
QString ErrorText(const ServerMessage& r) {
  switch (r.error) {
    case 1: return RequestDialog::tr("The account password was not right. Please try again.");
    case 2: return RequestDialog::tr("The user name is empty or unknown. Please try again.");
    case 3: return RequestDialog::tr("The password was not right. Please try again.");
    default: return {};
  }
}

}  // namespace

QString RequestDialog::TitleFor(RequestKind kind) {
  switch (kind) {
    case RequestKind::Confirm: return tr("Confirm print job");
    case RequestKind::Password: return tr("Confirm print job with your password");
    case RequestKind::UserAndPassword: return tr("Confirm print job with your user name");
    case RequestKind::Account: return tr("Choose a billing account");
    case RequestKind::AccountAndPassword:
    case RequestKind::AccountUserAndPassword: return tr("Choose a billing account and confirm");
    default: return tr("Print job");
  }
}

RequestDialog::RequestDialog(const ServerMessage& request, QWidget* parent) : QDialog(parent), request_(request) {
  setObjectName("requestDialog");
  setWindowTitle(TitleFor(request.kind));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // The job waits for this answer: the dialog is not to be lost under other windows.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setMinimumWidth(380);

  auto* top = new QVBoxLayout(this);
  auto* intro = new QLabel(request.AsksAccount()
                               ? tr("The print server holds your job until you choose the account it is charged to.")
                               : tr("The print server holds your job until you confirm it."));
  intro->setWordWrap(true);
  top->addWidget(intro);

  auto* details = new QFormLayout;
  details->addRow(tr("Document:"), Value(Q(request.doc)));
  details->addRow(tr("Printer:"), Value(Q(request.printer)));
  if (!request.date.empty() || !request.time.empty())
    details->addRow(tr("Sent:"), Value(Q(request.date + " " + request.time).trimmed()));
  details->addRow(tr("Owner:"), Value(Q(request.user)));
  // The same number is a length for a plotter job and a page count otherwise; only the label
  // differs.
  details->addRow(request.plotter ? tr("Length:") : tr("Pages:"), Value(QString::number(request.size)));
  if (request.colour) details->addRow(tr("Colour:"), Value(tr("Yes")));
  details->addRow(tr("Cost:"), Value(Q(request.cost)));
  if (!request.balance.empty()) {
    details->addRow(tr("Your balance:"), Value(Q(request.balance)));
    if (!request.newBalance.empty()) details->addRow(tr("After this job:"), Value(Q(request.newBalance)));
  }
  top->addLayout(details);

  auto* answers = new QFormLayout;
  if (request.AsksAccount()) {
    account_ = new QComboBox;
    account_->setObjectName("accountCombo");
    account_->setEditable(request.canAdd);
    account_->setInsertPolicy(QComboBox::NoInsert);
    QStringList names;
    names.reserve(static_cast<qsizetype>(request.accounts.size()));
    for (const auto& a : request.accounts) names << Q(a.name);
    account_->addItems(names);
    // Adding items to an empty combo box selects the first one. Clearing that makes the user
    // choose, as Missing() would otherwise accept the first account unseen.
    account_->setCurrentIndex(-1);
    // lineEdit() is null unless the combo box is editable, which it is only when canAdd is set.
    if (request.canAdd) {
      account_->lineEdit()->setMaxLength(static_cast<int>(kMaxAccountNameBytes));
      account_->lineEdit()->setPlaceholderText(tr("Choose or type a new account"));
    }
    answers->addRow(tr("Account:"), account_);
    if (request.kind == RequestKind::Account) {
      accountPassword_ = new QLineEdit;
      accountPassword_->setObjectName("accountPasswordEdit");
      accountPassword_->setEchoMode(QLineEdit::Password);
      accountPassword_->setMaxLength(static_cast<int>(kMaxTypedBytes));
      accountPasswordLabel_ = new QLabel(tr("Account password:"));
      answers->addRow(accountPasswordLabel_, accountPassword_);
    }
    // Connected after the names are filled in, so UpdateControls does not run before the buttons
    // and the error label below exist.
    connect(account_, &QComboBox::currentTextChanged, this, [this] { UpdateControls(); });
  }
  if (request.AsksUserName()) {
    user_ = new QLineEdit(Q(request.user));
    user_->setObjectName("userEdit");
    user_->setMaxLength(static_cast<int>(kMaxTypedBytes));
    answers->addRow(tr("User name:"), user_);
    connect(user_, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  }
  if (request.AsksUserPassword()) {
    password_ = new QLineEdit;
    password_->setObjectName("passwordEdit");
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(static_cast<int>(kMaxTypedBytes));
    answers->addRow(tr("Password:"), password_);
  }
  // Adding the layout hands it to the dialog. An empty form is not added and has no parent, so it
  // is deleted here.
  if (answers->rowCount()) top->addLayout(answers);
  else delete answers;

  problem_ = new QLabel(ErrorText(request));
  problem_->setObjectName("errorLabel");
  problem_->setStyleSheet("color: #b00020; font-weight: bold;");
  problem_->setWordWrap(true);
  problem_->setVisible(!problem_->text().isEmpty());
  top->addWidget(problem_);

  countdown_ = new QLabel;
  countdown_->setObjectName("countdownLabel");
  countdown_->setWordWrap(true);
  countdown_->setVisible(request.timeout > 0);
  top->addWidget(countdown_);

  auto* buttons = new QDialogButtonBox;
  print_ = buttons->addButton(tr("&Print"), QDialogButtonBox::AcceptRole);
  print_->setObjectName("printButton");
  print_->setDefault(true);
  cancelJob_ = buttons->addButton(tr("&Cancel job"), QDialogButtonBox::DestructiveRole);
  cancelJob_->setObjectName("cancelJobButton");
  // Without this, the button would become the default one when it gets the focus, and Enter would
  // cancel the job.
  cancelJob_->setAutoDefault(false);
  connect(print_, &QPushButton::clicked, this, &RequestDialog::Accept);
  connect(cancelJob_, &QPushButton::clicked, this, &RequestDialog::Decline);
  top->addWidget(buttons);

  if (request.timeout > 0) {
    since_.start();
    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, &RequestDialog::Tick);
    timer_->start();
    // Fills the label at once instead of leaving it empty until the first interval has passed.
    Tick();
  }
  UpdateControls();
  // The field the request asks about first takes the keyboard.
  if (account_) account_->setFocus();
  else if (user_ && request.error == 2) user_->setFocus();
  else if (password_) password_->setFocus();
  else print_->setFocus();
}

// Fields that were not asked for keep the defaults of UserAnswer. Names are trimmed, but passwords
// are taken exactly as typed, as a space may belong to them. ClientController also calls this on
// an open dialog to carry its input over to the one that replaces it.
UserAnswer RequestDialog::CurrentAnswer(bool accept) const {
  UserAnswer a;
  a.accept = accept;
  if (user_) a.user = S(user_->text().trimmed());
  if (password_) a.password = S(password_->text());
  if (account_) a.account = S(account_->currentText().trimmed());
  // The field is disabled for an account without a password, and nothing is sent for it then.
  if (accountPassword_ && accountPassword_->isEnabled()) a.accountPassword = S(accountPassword_->text());
  return a;
}

// Takes over the account and the user name only; passwords have to be typed again. The earlier
// account is checked against this request, whose list may differ from the one it was chosen from.
void RequestDialog::FillIn(const UserAnswer& earlier) {
  if (account_ && AccountAllowed(request_, earlier.account)) {
    int i = account_->findText(Q(earlier.account));
    // A changed text runs UpdateControls through currentTextChanged, which enables the account
    // password field before the focus test below looks at it.
    if (i >= 0) account_->setCurrentIndex(i);
    else if (account_->isEditable()) account_->setEditText(Q(earlier.account));
  }
  // With error 2 the earlier name is the one that was refused, so the owner's name from the
  // request stays in the field.
  if (user_ && !earlier.user.empty() && request_.error != 2) user_->setText(Q(earlier.user));
  // The field that was wrong takes the keyboard.
  if (request_.error == 1 && accountPassword_ && accountPassword_->isEnabled()) accountPassword_->setFocus();
  else if (request_.error == 3 && password_) password_->setFocus();
  UpdateControls();
}

// Returns what still keeps the answer from being sent, in words for the user; an empty text means
// it can go. UpdateControls and Accept both rely on this.
QString RequestDialog::Missing() const {
  // With no accounts listed and no right to add one there is nothing to choose. Asking for an
  // account then would leave Print disabled for good.
  if (account_ && (!request_.accounts.empty() || request_.canAdd)) {
    const std::string name = S(account_->currentText().trimmed());
    if (name.empty()) return tr("Choose an account.");
    if (!AccountAllowed(request_, name)) return tr("This account name cannot be used.");
  }
  if (user_ && user_->text().trimmed().isEmpty()) return tr("Enter your user name.");
  return {};
}

void RequestDialog::UpdateControls() {
  print_->setEnabled(!sending_ && Missing().isEmpty());
  cancelJob_->setEnabled(!sending_);
  if (accountPassword_) {
    // Only an account that has a password asks for one; a new account has none.
    bool needs = false;
    // Names are compared exactly, case included, so a typed name that differs only in case counts
    // as a new account.
    const std::string name = S(account_->currentText().trimmed());
    for (const auto& a : request_.accounts)
      if (a.name == name) needs = a.hasPassword;
    accountPassword_->setEnabled(needs);
    accountPasswordLabel_->setEnabled(needs);
    // A password typed for one account is dropped when the choice moves to an account that needs
    // none.
    if (!needs) accountPassword_->clear();
  }
}

void RequestDialog::Tick() {
  // The time left comes from the elapsed clock, not from counting ticks, so late timer events do
  // not stretch the deadline. The cast comes first so that the multiplication is done in 64 bits.
  const qint64 left = static_cast<qint64>(request_.timeout) * 1000 - since_.elapsed();
  if (left <= 0) {
    // Finish only schedules the deletion, so the signal can still be emitted after it.
    Finish();
    emit Unanswered(true);
    return;
  }
  // Rounds up, so 0:00 is never shown while time is left: 61250 ms gives 62 seconds, shown as
  // 1:02, and 1 ms still gives 0:01.
  const qint64 seconds = (left + 999) / 1000;
  countdown_->setText(tr("Answer within %1:%2, or the print server decides the job.")
                          .arg(seconds / 60)
                          .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void RequestDialog::Finish() {
  // Set before the dialog is hidden, so that a reject, a click or a delivery result that comes
  // later returns early.
  done_ = true;
  if (timer_) timer_->stop();
  // Hides the dialog, and deletes it (WA_DeleteOnClose) once control returns to the event loop.
  QDialog::done(QDialog::Rejected);
}

void RequestDialog::Accept() {
  if (done_ || sending_ || !Missing().isEmpty()) return;
  Send(CurrentAnswer(true));
}

void RequestDialog::Decline() {
  // Missing() is not asked here: a job can be cancelled without choosing an account or entering a
  // name.
  if (done_ || sending_) return;
  Send(CurrentAnswer(false));
}

// The dialog stays open with its input until the result is known. The flag is set before the
// signal goes out, so a second click cannot send another answer.
void RequestDialog::Send(const UserAnswer& answer) {
  sending_ = true;
  UpdateControls();
  emit Answered(answer);
}

void RequestDialog::Delivered() {
  // The countdown or the user may have ended the dialog while the reply was on its way.
  if (done_) return;
  Finish();
}

void RequestDialog::NotDelivered(unsigned error) {
  if (done_) return;
  // Unlocks the buttons for another try; the fields, passwords included, still hold what was
  // typed.
  sending_ = false;
  problem_->setText(tr("Your answer did not reach the print server: %1. Try again, or close this window "
                       "to leave the job to the print server.")
                        .arg(QString::fromStdString(platform::Win32ErrorWords(error))));
  // The label is hidden when the request came without an error, so setting its text is not enough.
  problem_->show();
  UpdateControls();
}

// Escape and the window's close button: no answer.
void RequestDialog::reject() {
  // Keeps Unanswered from being emitted a second time, or after the answer was delivered.
  if (done_) return;
  Finish();
  emit Unanswered(false);
}

}  // namespace haldclient

/*
 * Owns the document and the main window and ties them together for the life of the program.
 * InitInstance makes the document, hands it to the window, routes the window's command signal into
 * OnCommand and only then lets the document open its database. OnCommand picks out the ids handled
 * here and leads them to the About dialog, the update sheet or the online guide. The static dialog
 * builders have no instance to ask, so they reach the running application through the one
 * file-wide pointer that the constructor sets.
 */
#include "console/CHaldconApp.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <clocale>

#include "console/CHaldconDoc.h"
#include "console/CMainFrame.h"
#include "console/CommandIds.h"
#include "console/ConsoleStrings.h"
#include "console/Prompts.h"
#include "console/UrlOpener.h"
#include "console/accountsettings/AccountSheets.h"
#include "console/update/CUpdateServerPage.h"
#include "console/mainframe/ToolbarArt.h"

#ifndef HALDCON_USER_GUIDE_URL
// A build may define its own address, but it has to be a string literal, because UserGuideUrl
// wraps it in QStringLiteral.
#define HALDCON_USER_GUIDE_URL "https://www.brayfield.example/varnholt/guide/"
#endif

namespace {
// Not an owner: it points at the object constructed last and is null before the first one.
CHaldconApp* gApp = nullptr;
}

// The setting holds for the whole process and must follow the construction of QApplication, which
// applies the environment's locale. Under a locale with a decimal comma, printf would otherwise
// write 1.5 as 1,5.
void UseCLocaleForNumbers() { std::setlocale(LC_NUMERIC, "C"); }

CHaldconApp* AfxGetApp() { return gApp; }

CHaldconApp::CHaldconApp() { gApp = this; }

CHaldconApp::~CHaldconApp() {
  // The window first: it stops taking notices before the document and its caches go.
  m_frame.reset();
  m_document.reset();
  // Cleared only by the object it names, so a later instance stays registered when an earlier one
  // goes.
  if (gApp == this) gApp = nullptr;
}

QString CHaldconApp::Title() {
  return strings::Load(strings::IDS_TITLE) + QLatin1Char(' ') + strings::Load(strings::IDS_VERSION);
}

QString CHaldconApp::AboutTitleLine() {
  QString line = strings::Load(strings::IDS_ABOUT_TITLE);
  // The loaded text must hold two %s marks. The first is emptied, so the search on the next line
  // finds what was the second and puts the version there.
  line.replace(line.indexOf(QLatin1String("%s")), 2, QString());
  line.replace(line.indexOf(QLatin1String("%s")), 2, strings::Load(strings::IDS_VERSION));
  return line;
}

QUrl CHaldconApp::UserGuideUrl() { return QUrl(QStringLiteral(HALDCON_USER_GUIDE_URL)); }

bool CHaldconApp::InitInstance() {
  QApplication::setApplicationName(strings::Load(strings::AFX_IDS_APP_TITLE));
  QApplication::setOrganizationName(QStringLiteral("Brayfield"));
  // The console's icon on every window it opens.
  QApplication::setWindowIcon(mainframe::DrawAppIcon());
  // The list pages open the account sheets and dialogs.
  accountui::InstallUsersPageDialogs();
  m_document = std::make_unique<CHaldconDoc>();
  m_frame = std::make_unique<CMainFrame>(m_document.get());
  connect(m_frame.get(), &CMainFrame::command, this, [this](int id) { OnCommand(id); });
  // The order of the tests matters: without a created window the database is never opened.
  // OnNewDocument also starts the group loader, so the window already exists when that thread
  // begins.
  if (!m_frame->IsCreated() || !m_document->OnNewDocument()) {
    // Only the window is dropped; the document stays until the application object is destroyed.
    m_frame.reset();
    return false;
  }
  m_frame->ActivateFrame();
  m_frame->update();
  m_frame->setWindowTitle(Title());
  return true;
}

int CHaldconApp::ExitInstance(int code) { return code; }

bool CHaldconApp::OnCommand(int id) {
  switch (id) {
    case cmd::ID_APP_ABOUT: OnAppAbout(); return true;
    case cmd::ID_AUTOMATIC_UPDATE: OnAutomaticUpdate(); return true;
    case cmd::ID_HELP:
    case cmd::ID_HELP_FINDER:
    // The three help ids are passed on, but WinHelp ignores both arguments and opens the same page
    // for each.
    case cmd::ID_DEFAULT_HELP: WinHelp(0, static_cast<unsigned>(id)); return true;
    default: return false;
  }
}

void CHaldconApp::WinHelp(unsigned long, unsigned) {
  const QUrl guide = UserGuideUrl();
  if (console::OpenUrl(guide)) return;
  // No browser took the page: say where the guide is rather than seem to ignore the key.
  console::MessageBox(m_frame.get(), strings::IDS_NO_BROWSER, strings::Load(strings::IDS_NO_BROWSER).arg(guide.toString()),
                      console::Buttons::Ok, console::Icon::Information);
}

// The caller must run and delete the result; a parent, if given, deletes it only when still alive
// at its own end.
QDialog* CHaldconApp::MakeAboutDialog(QWidget* parent) {
  auto* dlg = new QDialog(parent);
  dlg->setObjectName(QStringLiteral("CAboutDlg"));
  dlg->setWindowTitle(QStringLiteral("About Varnholt"));
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(mainframe::DrawAppIcon().pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  auto* title = new QLabel(AboutTitleLine());
  title->setObjectName(QStringLiteral("1101"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* platform = new QLabel(QStringLiteral("for Linux"));
  auto* contact = new QLabel(QStringLiteral("Brayfield\nPrint accounting and control"));
  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(platform);
  text->addSpacing(8);
  text->addWidget(contact);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  auto* layout = new QVBoxLayout(dlg);
  // The labels were made without a parent; joining the dialog's layout makes them its children, so
  // they are freed with it.
  layout->addLayout(top);
  layout->addWidget(buttons);
  // At least 320 wide, with the height left to the hint: 280 x 150 becomes 320 x 150, while 400 x
  // 150 stays.
  dlg->setFixedSize(dlg->sizeHint().expandedTo(QSize(320, 0)));
  return dlg;
}

QDialog* CHaldconApp::MakeAutomaticUpdateSheet(QWidget* parent) {
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(QStringLiteral("AutomaticUpdateSheet"));
  sheet->setWindowTitle(QStringLiteral("Automatic Update"));
  auto* pages = new QTabWidget;
  pages->setObjectName(QStringLiteral("Pages"));
  UpdatePageOptions options;
  // Without an application or document the page keeps the default connect string of its options.
  if (gApp && gApp->Document()) options.connect = gApp->Document()->ConnectString();
  auto* page = new CUpdateServerPage(options);
  pages->addTab(page, page->Caption());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(pages, 1);
  layout->addWidget(buttons);
  // As large as the page needs to show its list's columns whole.
  sheet->resize(sheet->sizeHint().expandedTo(QSize(480, 360)));
  return sheet;
}

void CHaldconApp::OnAppAbout() {
  // The pointer deletes the dialog after exec returns, rather than leaving it with the main window
  // until exit.
  std::unique_ptr<QDialog> dlg(MakeAboutDialog(m_frame.get()));
  dlg->exec();
}

void CHaldconApp::OnAutomaticUpdate() {
  std::unique_ptr<QDialog> sheet(MakeAutomaticUpdateSheet(m_frame.get()));
  sheet->exec();
}

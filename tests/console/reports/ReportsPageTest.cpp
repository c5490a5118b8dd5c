// The Reports tab: the last reports kept in the profile, the home page and its links, opening,
// refreshing, printing and zooming reports, and what a bad report file does to the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cstdio>
#include <filesystem>

#include "console/UrlOpener.h"
#include "console/reports/CHtmlCtrl.h"
#include "console/reports/CReportViewer.h"
#include "console/reports/CReportsPage.h"
#include "console/reports/LastReports.h"
#include "console/reports/Report.h"
#include "console/support/ConsoleTestSupport.h"
#include "console/widgets/CTaskStackPanel.h"
#include "support/TestUtil.h"

using reports::LastReports;

namespace {

const std::string kShipped = HALD_SHIPPED_REPORTS_DIR;
const char* const kNames[] = {"UserUsage", "GroupUsage", "PrinterUsage", "AccountUsage", "UserJobLog"};

TEST(LastReports, StoredValue) {
  struct Case {
    QString stored;
    QStringList names;
  } cases[] = {
      {"a;b;", {"a", "b"}},
      {"a;b", {"a"}},  // the last name has no ";" behind it
      {"", {}},
      {";x;", {"", "x"}},
      {"1;2;3;4;5;6;7;", {"1", "2", "3", "4", "5"}},
      {QString(1030, 'x') + ";", {}},  // the ";" lies past the bytes read
      {QString(1023, 'x') + ";", {QString(1023, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.left(40).toStdString());
    LastReports r = LastReports::Parse(c.stored);
    EXPECT_EQ(r.Names(), c.names);
    QString again;
    for (const QString& n : c.names) again += n + ";";
    EXPECT_EQ(r.Format(), again);
  }
}

TEST(LastReports, MostRecentFirst) {
  LastReports r = LastReports::Parse("a;b;c;d;e;");
  r.Push("c");  // third moves to the front, the others keep their order
  EXPECT_EQ(r.Names(), QStringList({"c", "a", "b", "d", "e"}));
  r.Push("f");  // a sixth pushes the oldest out
  EXPECT_EQ(r.Names(), QStringList({"f", "c", "a", "b", "d"}));
  r.Push("B");  // the same report whatever the case; the new spelling stays
  EXPECT_EQ(r.Names(), QStringList({"B", "f", "c", "a", "d"}));
  LastReports few;
  few.Push("x");
  few.Push("X");
  EXPECT_EQ(few.Names(), QStringList({"X"}));

  consoletest::TempProfile profile;
  r.Save();
  EXPECT_EQ(LastReports::Load().Names(), r.Names());
}

// The text of a PDF file.
std::string PdfText(const std::string& pdf) {
  std::string text;
  if (FILE* p = popen(("pdftotext -layout '" + pdf + "' -").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
  }
  return text;
}

// Where the tests' PDF files go: the build tree, for people to look at.
std::string PdfPath(const std::string& name) {
  const std::string pdf = std::string(HALD_CONSOLE_SCREENSHOT_DIR) + "/reports/" + name + ".pdf";
  std::filesystem::create_directories(std::filesystem::path(pdf).parent_path());
  std::filesystem::remove(pdf);
  return pdf;
}

// Clicks the shown page's link to `href` where it is drawn, as a user would.
bool ClickLink(QTextBrowser* browser, const QString& href) {
  std::optional<QPoint> at = consoletest::LinkPoint(browser, href);
  if (at) QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, *at);
  return at.has_value();
}

// Waits until the viewer's query or print has ended.
bool Settled(CReportViewer* viewer) {
  return consoletest::WaitUntil([viewer] { return !viewer->IsBusy(); });
}

std::string Today(const char* time) {
  return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + " " + time;
}

class ReportsPage : public testing::Test {
 protected:
  ReportsPage() {
    consoletest::EnsureApplication();
    // The shipped reports and home page beside a damaged report and one of a newer format.
    for (const auto& e : std::filesystem::directory_iterator(kShipped)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".rpt" || ext == ".htm") std::filesystem::copy_file(e.path(), folder_.path() / e.path().filename());
    }
    std::string bytes = reports::Report::BuildFile("title: Broken\ncolumn: A | text\nsql:\nSELECT 1\n");
    testutil::WriteFile(folder_.file("Damaged.rpt"), bytes.substr(0, bytes.size() - 3));
    testutil::WriteFile(folder_.file("NoTable.rpt"),
                        reports::Report::BuildFile("title: Not there\ncolumn: A | text\nsql:\nSELECT [x] FROM [Nowhere]\n"));
    odbc::Database db;
    db.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    consoletest::FixtureBuilder(db)
        .JobLog("ann", "hall-laser", Today("00:00:00"), 12, 1.2)
        .JobLog("bob", "lab-colour", Today("00:00:01"), 3, 0.75);
    console::SetUrlOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
  }
  ~ReportsPage() override {
    console::SetUrlOpener(nullptr);
    CReportViewer::SetPrintDialogRunner(nullptr);
  }

  std::unique_ptr<CReportsPage> MakePage() {
    auto page = std::make_unique<CReportsPage>();
    page->SetReportFolder(QString::fromStdString(folder_.path().string()));
    page->SetConnect(odbc_.DriverConnect());
    page->resize(760, 520);
    page->setAttribute(Qt::WA_DontShowOnScreen);
    page->show();
    EXPECT_TRUE(consoletest::WaitUntil([&] { return page->IsReady(); }, 5000));
    return page;
  }

  void AddJob(const std::string& user, int pages, double cost) {
    odbc::Database db;
    db.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    consoletest::FixtureBuilder(db).JobLog(user, "hall-laser", Today("00:00:02"), pages, cost);
  }

  static QStringList LinkTexts(CTaskLinkGroup* g) {
    QStringList out;
    for (CTaskLinkButton* b : g->Links()) out << b->text();
    return out;
  }

  consoletest::TempProfile profile_;
  consoletest::TempOdbc odbc_;
  consoletest::PromptScope prompts_;
  testutil::TempDir folder_;
  std::vector<QUrl> opened_;
};

TEST_F(ReportsPage, HomePageLinksOpenReportsAndNothingElse) {
  auto page = MakePage();
  ASSERT_TRUE(page->Html());
  EXPECT_TRUE(page->Html()->isVisible());
  EXPECT_FALSE(page->Viewer()->isVisible());
  const QUrl home = QUrl::fromLocalFile(QString::fromStdString(folder_.file("zel_clientbilling.htm")));
  EXPECT_EQ(page->Html()->source(), home);
  EXPECT_TRUE(page->Html()->toPlainText().contains("Pages and cost by group"));
  EXPECT_EQ(page->Html()->geometry(), FlexControl(page.get(), CReportsPage::IDC_FRAME)->geometry());
  EXPECT_EQ(LinkTexts(page->HomeLinks()), QStringList({"Reports home"}));
  EXPECT_TRUE(page->TaskLinks()->Links().empty());
  CmdUI ui;
  EXPECT_TRUE(page->Commands().Update(CReportsPage::ID_PRINT_REPORT, ui));
  EXPECT_FALSE(ui.enabled);
  page->Commands().Dispatch(CReportsPage::ID_PRINT_REPORT);  // nothing to print: nothing happens
  consoletest::Screenshot(page.get(), "reports/home");

  // Links elsewhere go to the desktop's browser; the home page stays.
  page->Html()->setSource(QUrl("https://www.example.org/help"));
  page->Html()->setSource(QUrl("other.htm"));
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0], QUrl("https://www.example.org/help"));
  EXPECT_EQ(page->Html()->source(), home);
  // A report that is not there, or a name that leaves the folder, does nothing.
  page->Html()->setSource(QUrl("report:Nowhere"));
  page->Html()->setSource(QUrl("report:../reports/UserUsage"));
  EXPECT_FALSE(page->IsReportOpen());
  EXPECT_TRUE(page->Html()->isVisible());
  EXPECT_TRUE(prompts_->Asks().empty());

  // The home page's "report:" link opens the report.
  ASSERT_TRUE(ClickLink(page->Html(), "report:UserUsage"));
  ASSERT_TRUE(page->IsReportOpen());
  ASSERT_TRUE(Settled(page->Viewer()));
  EXPECT_EQ(page->Html()->source(), home);
  EXPECT_FALSE(page->Html()->isVisible());
  EXPECT_TRUE(page->Viewer()->isVisible());
  EXPECT_TRUE(page->Viewer()->DisplayToolbar());
  EXPECT_FALSE(page->Viewer()->DisplayGroupTree());
  EXPECT_TRUE(page->Viewer()->EnableParameterPrompting());
  EXPECT_EQ(page->Viewer()->ZoomPercent(), 100);
  EXPECT_EQ(LinkTexts(page->TaskLinks()), QStringList({"Refresh Report", "Print Report"}));
  EXPECT_EQ(LinkTexts(page->LastLinks()), QStringList({"Pages and cost by user"}));
  EXPECT_TRUE(page->Viewer()->Browser()->toPlainText().contains("Pages and cost by user"));
  EXPECT_TRUE(page->Commands().Update(CReportsPage::ID_PRINT_REPORT, ui));
  EXPECT_TRUE(ui.enabled);

  page->Commands().Dispatch(CReportsPage::ID_REPORTS_HOME);
  QApplication::processEvents();
  EXPECT_TRUE(page->Html()->isVisible());
  EXPECT_FALSE(page->IsReportOpen());
  EXPECT_EQ(LinkTexts(page->HomeLinks()), QStringList({"Reports home"}));
  EXPECT_EQ(LinkTexts(page->LastLinks()), QStringList({"Pages and cost by user"}));
}

TEST_F(ReportsPage, EveryShippedReportOnTheFixture) {
  auto page = MakePage();
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    page->OpenReport(name);
    ASSERT_EQ(page->OpenReportName(), name);
    if (std::string(name) == "UserJobLog") {
      page->Viewer()->SetParameter("user", "ANN");
      page->Commands().Dispatch(CReportsPage::ID_REFRESH_REPORT);
    }
    ASSERT_TRUE(Settled(page->Viewer()));
    const reports::Result* r = page->Viewer()->LastResult();
    ASSERT_TRUE(r) << page->Viewer()->Browser()->toPlainText().toStdString();
    const bool oneUser = std::string(name) == "UserJobLog";
    const size_t pagesColumn = oneUser ? 4 : r->totals.size() == 4 ? 2 : 3;
    EXPECT_EQ(r->totals[pagesColumn].i, oneUser ? 12 : 15);
    EXPECT_TRUE(page->Viewer()->Browser()->toPlainText().contains(oneUser ? "1.20" : "1.95"));
    consoletest::Screenshot(page.get(), std::string("reports/report-") + name);
  }
  EXPECT_TRUE(prompts_->Asks().empty());
  // Most recent first, each by the title in its file.
  EXPECT_EQ(LinkTexts(page->LastLinks()),
            QStringList({"Job log of a user", "Pages and cost by account", "Pages and cost by printer",
                         "Pages and cost by group", "Pages and cost by user"}));
  EXPECT_EQ(page->LastReportList().Names(),
            QStringList({"UserJobLog", "AccountUsage", "PrinterUsage", "GroupUsage", "UserUsage"}));
  page->ShowHome();
  consoletest::Screenshot(page.get(), "reports/last-reports");

  // A last-report link opens its report; the next console finds the same list.
  page->LastLinks()->Links()[3]->click();
  QApplication::processEvents();
  EXPECT_EQ(page->OpenReportName(), "GroupUsage");
  ASSERT_TRUE(Settled(page->Viewer()));
  page.reset();
  auto next = MakePage();
  EXPECT_EQ(next->LastReportList().Names(),
            QStringList({"GroupUsage", "UserJobLog", "AccountUsage", "PrinterUsage", "UserUsage"}));
  EXPECT_EQ(LinkTexts(next->LastLinks()).size(), 5);
}

TEST_F(ReportsPage, RefreshShowsNewJobsAndPrintWritesThePdf) {
  auto page = MakePage();
  page->OpenReport("UserUsage");
  ASSERT_TRUE(Settled(page->Viewer()));
  ASSERT_TRUE(page->Viewer()->LastResult());
  EXPECT_EQ(page->Viewer()->LastResult()->totals[2].i, 15);
  AddJob("carl", 40, 4.05);
  page->Commands().Dispatch(CReportsPage::ID_REFRESH_REPORT);
  ASSERT_TRUE(Settled(page->Viewer()));
  EXPECT_EQ(page->Viewer()->LastResult()->totals[2].i, 55);
  EXPECT_TRUE(page->Viewer()->Browser()->toPlainText().contains("carl"));

  // Zoom changes what is shown, not what is printed.
  const qreal normal = page->Viewer()->Browser()->document()->size().height();
  page->Viewer()->Zoom(200);
  EXPECT_GT(page->Viewer()->Browser()->document()->size().height(), normal * 1.5);
  page->Viewer()->Zoom(5000);
  EXPECT_EQ(page->Viewer()->ZoomPercent(), CReportViewer::kMaxZoom);

  // Printed into the build tree, for people to look at.
  const std::string pdf = PdfPath("printed-UserUsage");
  bool print = true;
  CReportViewer::SetPrintDialogRunner([&](QPrinter& printer, QWidget*) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return print;
  });
  page->Commands().Dispatch(CReportsPage::ID_PRINT_REPORT);
  ASSERT_TRUE(Settled(page->Viewer()));
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Pages and cost by user"), std::string::npos) << text;
  EXPECT_NE(text.find("55"), std::string::npos) << text;
  EXPECT_NE(text.find("6.00"), std::string::npos) << text;  // 1.20 + 0.75 + 4.05

  // A cancelled print dialog prints nothing.
  const auto printed = std::filesystem::last_write_time(pdf);
  print = false;
  page->Commands().Dispatch(CReportsPage::ID_PRINT_REPORT);
  EXPECT_FALSE(page->Viewer()->IsBusy());
  EXPECT_EQ(std::filesystem::last_write_time(pdf), printed);
}

TEST_F(ReportsPage, BadReportsAreReportedAndThePageGoesOn) {
  prompts_->GrabMessagesTo("reports");
  auto page = MakePage();
  page->Html()->setSource(QUrl("report:Damaged"));
  ASSERT_EQ(prompts_->Asks().size(), 1u);
  EXPECT_TRUE(prompts_->Asks()[0].text.contains("Damaged.rpt is damaged")) << prompts_->Asks()[0].text.toStdString();
  EXPECT_FALSE(page->IsReportOpen());
  EXPECT_TRUE(page->Html()->isVisible());
  EXPECT_TRUE(page->LastReportList().Names().isEmpty());

  // A report whose query fails says so in the view and in a message box.
  page->OpenReport("NoTable");
  ASSERT_TRUE(Settled(page->Viewer()));
  ASSERT_EQ(prompts_->Asks().size(), 2u);
  EXPECT_TRUE(prompts_->Asks()[1].text.contains("could not be read from the database"));
  EXPECT_TRUE(page->Viewer()->Browser()->toPlainText().contains("Not there"));
  EXPECT_FALSE(page->Viewer()->LastResult());

  // The page still opens good reports.
  page->OpenReport("UserUsage");
  ASSERT_TRUE(Settled(page->Viewer()));
  EXPECT_EQ(page->Viewer()->LastResult()->totals[2].i, 15);
  EXPECT_EQ(prompts_->Asks().size(), 2u);
  // The last-report link of a file that went away is empty and does nothing.
  std::filesystem::remove(folder_.file("NoTable.rpt"));
  page->ShowHome();
  EXPECT_EQ(LinkTexts(page->LastLinks()), QStringList({"Pages and cost by user", ""}));
  page->Commands().Dispatch(CReportsPage::ID_LAST_REPORT_FIRST + 1);
  QApplication::processEvents();
  EXPECT_FALSE(page->IsReportOpen());
}

// A report the database takes long to read: the window goes on meanwhile, the first page shows
// while the rest is read, the bar says how far it got, and Cancel stops it without a message and
// leaves nothing half read to print.
TEST_F(ReportsPage, QueryRunsBesideTheWindowUntilCancelled) {
  testutil::WriteFile(folder_.file("Long.rpt"),
                      reports::Report::BuildFile("title: Counting far\ncolumn: N | integer\nsql:\n"
                                                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                                 "WHERE x < 1000000000000) SELECT x FROM c\n"));
  auto page = MakePage();
  CReportViewer* viewer = page->Viewer();
  page->OpenReport("Long");
  auto* busy = viewer->findChild<QWidget*>("busy");
  auto* cancel = viewer->findChild<QPushButton*>("cancel");
  ASSERT_TRUE(busy && cancel);
  EXPECT_TRUE(busy->isVisible());
  EXPECT_FALSE(viewer->LastResult());
  ASSERT_TRUE(consoletest::WaitUntil([&] { return viewer->LastResult() != nullptr; }));
  EXPECT_TRUE(viewer->IsBusy());
  EXPECT_EQ(viewer->LastResult()->rows.size(), static_cast<size_t>(CReportViewer::kLinesPerPage));
  const QString first = viewer->Browser()->toPlainText();
  EXPECT_TRUE(first.contains("Counting far") && first.contains("\n100\n")) << first.toStdString();
  EXPECT_FALSE(viewer->PrintReport());
  auto* text = viewer->findChild<QLabel*>("busyText");
  ASSERT_TRUE(text);
  EXPECT_TRUE(consoletest::WaitUntil([&] { return text->text().contains("Reading the report's rows"); }))
      << text->text().toStdString();
  consoletest::Screenshot(page.get(), "reports/running");

  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(viewer->IsBusy());
  EXPECT_FALSE(busy->isVisible());
  EXPECT_FALSE(viewer->LastResult());
  EXPECT_TRUE(viewer->Browser()->toPlainText().contains("cancelled")) << viewer->Browser()->toPlainText().toStdString();
  EXPECT_TRUE(prompts_->Asks().empty());

  // The next report runs as usual.
  page->OpenReport("UserUsage");
  ASSERT_TRUE(Settled(viewer));
  ASSERT_TRUE(viewer->LastResult());
  EXPECT_EQ(viewer->LastResult()->totals[2].i, 15);
}

// A report of many lines is shown a page at a time; printing gives every line.
TEST_F(ReportsPage, LongReportsShowAPageAtATimeAndPrintWhole) {
  {
    odbc::Database db;
    db.OpenEx(odbc_.DriverConnect(), odbc::Database::noOdbcDialog);
    consoletest::FixtureBuilder rows(db);
    for (int i = 0; i < 70; ++i) {
      char user[16];
      std::snprintf(user, sizeof user, "user%02d", i);
      rows.JobLog(user, "hall-laser", Today("00:00:03"), 1, 0.1);
    }
  }
  auto page = MakePage();
  CReportViewer* viewer = page->Viewer();
  page->OpenReport("UserUsage");
  ASSERT_TRUE(Settled(viewer));
  viewer->SetLinesPerPage(10);
  auto* pages = viewer->findChild<QWidget*>("pages");
  auto* label = viewer->findChild<QLabel*>("page");
  auto* next = viewer->findChild<QToolButton*>("nextPage");
  auto* last = viewer->findChild<QToolButton*>("lastPage");
  auto* first = viewer->findChild<QToolButton*>("firstPage");
  ASSERT_TRUE(pages && label && next && last && first);
  // 72 users and the totals: 73 lines.
  EXPECT_TRUE(pages->isVisible());
  EXPECT_EQ(label->text(), "Page 1 of 8");
  EXPECT_FALSE(first->isEnabled());
  QString shown = viewer->Browser()->toPlainText();
  EXPECT_TRUE(shown.contains("ann") && shown.contains("user07"));
  EXPECT_FALSE(shown.contains("user08"));
  EXPECT_FALSE(shown.contains("Total"));
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(label->text(), "Page 2 of 8");
  shown = viewer->Browser()->toPlainText();
  EXPECT_TRUE(shown.contains("user08") && shown.contains("user17"));
  EXPECT_FALSE(shown.contains("user07"));
  consoletest::Screenshot(page.get(), "reports/pages");
  QTest::mouseClick(last, Qt::LeftButton);
  EXPECT_EQ(label->text(), "Page 8 of 8");
  EXPECT_FALSE(next->isEnabled());
  shown = viewer->Browser()->toPlainText();
  EXPECT_TRUE(shown.contains("user69") && shown.contains("Total") && shown.contains("8.95"));

  // A page that starts inside a printer's group says whose rows these are.
  page->OpenReport("PrinterUsage");
  ASSERT_TRUE(Settled(viewer));
  viewer->ShowPage(1);
  EXPECT_TRUE(viewer->Browser()->toPlainText().contains("Printer: hall-laser (continued)"))
      << viewer->Browser()->toPlainText().toStdString();

  // Printed, the report is whole: every user, a heading again where a page starts inside a group,
  // and the totals.
  const std::string pdf = PdfPath("printed-PrinterUsage");
  CReportViewer::SetPrintDialogRunner([&](QPrinter& printer, QWidget*) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  page->Commands().Dispatch(CReportsPage::ID_PRINT_REPORT);
  ASSERT_TRUE(Settled(viewer));
  const std::string text = PdfText(pdf);
  for (int i = 0; i < 70; ++i) {
    char user[16];
    std::snprintf(user, sizeof user, "user%02d", i);
    EXPECT_NE(text.find(user), std::string::npos) << user;
  }
  EXPECT_NE(text.find("Printer: hall-laser (continued)"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 2 of 2"), std::string::npos) << text;
  EXPECT_NE(text.find("8.95"), std::string::npos) << text;
}

// On a German desktop a report writes its figures, amounts and dates as German, as the console's
// tabs beside it do.
TEST_F(ReportsPage, FiguresAndDatesFollowTheDesktopsLocale) {
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  AddJob("ann", 1234, 1353.4);
  consoletest::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  {
    auto page = MakePage();
    page->OpenReport("UserJobLog");
    page->Viewer()->SetParameter("user", "ann");
    page->Commands().Dispatch(CReportsPage::ID_REFRESH_REPORT);
    ASSERT_TRUE(Settled(page->Viewer()));
    const QString text = page->Viewer()->Browser()->toPlainText();
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    EXPECT_TRUE(text.contains(QStringLiteral("1.353,40"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("1.246"))) << text.toStdString();  // the pages' total
    EXPECT_TRUE(text.contains(today + QStringLiteral(" 00:00"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("1353.40"))) << text.toStdString();
    consoletest::Screenshot(page.get(), "reports/report-german");
  }
  QLocale::setDefault(saved);
}

}  // namespace

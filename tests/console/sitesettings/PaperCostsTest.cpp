// Paper costs, for one printer and for all printers, with the German locale in force: a printer's
// price overrides after edits and restores read back in the service's paper-cost table to the
// same prices, the duplex discount survives any number of OKs, bad paper names are refused, and
// the paper types change in the database at once.
// The currency edit comes before the database headers, whose BOOL is a macro.
#include "uikit/edits/TKCurrencyEdit.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>

#include "console/sitesettings/CPaperCostsDlg.h"
#include "db/CPageCostData.h"
#include "db/CPrinterData.h"
#include "console/sitesettings/SettingsFixture.h"

using settingstest::SettingsFixture;

namespace {

// Drives the paper-cost dialog against a database seeded with three paper types, in its two modes.
// Given one printer's record, the dialog changes the override text and duplex discount only at OK;
// in global mode edits go straight to the PaperTypes rows. Commands such as OnEdit and OnAdd open
// a further modal dialog, so a test installs a runner that answers it before calling them. Results
// are then read from the list, from the record or the rows, and from a CPageCostData that parses
// the record's text.
class PaperCostsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before rows are written.
    if (IsSkipped() || HasFatalFailure()) return;
    consoletest::FixtureBuilder rows = Rows();
    // Sizes are in inches, followed by the greyscale and the colour price. The tests fall back on
    // these prices where a printer has no override.
    rows.PaperType("Letter", 8.5, 11, 0.05, 0.2).PaperType("A4", 8.27, 11.69, 0.06, 0.25).PaperType("Legal", 8.5, 14,
                                                                                                    0.07, 0.3);
  }
  // The texts of a row by paper name.
  static QStringList RowTexts(CPaperCostsDlg& dlg, const QString& name) {
    for (int i = 0; i < dlg.List()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = dlg.List()->topLevelItem(i);
      if (item->text(0) == name) return {item->text(1), item->text(2), item->text(3)};
    }
    // For an unknown name mid(1) is empty as well, so a price comparison fails cleanly; front()
    // needs the row to exist.
    return {};
  }
  // Answers the page-cost dialog with these prices.
  void AnswerCosts(double grey, double colour, const char* picture = nullptr) {
    // The runner is called after this method has returned, so it holds copies of the prices. The
    // picture name is copied as a pointer only and must outlive the runner, as a literal does.
    settings::SetModalRunner([=](QDialog& d) {
      auto* costs = dynamic_cast<CSetPageCostsDlg*>(&d);
      // The cast keeps the lambda's return type the same on both paths, since result() is an int.
      if (!costs) return int(CPaperCostsDlg::IDCANCEL);
      if (picture) consoletest::Screenshot(costs, picture);
      costs->m_Greyscale->SetValue(grey);
      costs->m_Color->SetValue(colour);
      costs->OnOK();
      return costs->result();
    });
  }
  // Formats in the current locale, as the list does: with a decimal comma 0.08 becomes 0,080.
  static QString Money(double v) { return QLocale().toString(v, 'f', 3); }
};

TEST_F(PaperCostsTest, PrinterOverridesReadBackInTheServicesTable) {
  PrinterRecord printer;
  printer.Printer = "Laser";
  // Poster has no row in PaperTypes. It gets no line in the list, which is why three rows are
  // expected below, yet its override has to survive OK.
  printer.PaperCostOverride = "A4=0.080,0.300;Poster=1.000,2.000;";
  printer.DuplexDiscount = 0.29;
  {
    CPaperCostsDlg dlg(doc_.get());
    dlg.SetRecord(&printer);
    dlg.OnInitDialog();
    EXPECT_FALSE(settings::FindItem(&dlg, CPaperCostsDlg::IDC_ADD)->isEnabled());
    EXPECT_EQ(qobject_cast<QPushButton*>(settings::FindItem(&dlg, CPaperCostsDlg::IDC_DELETE))->text(),
              QStringLiteral("Restore.."));
    ASSERT_EQ(dlg.List()->topLevelItemCount(), 3);
    // The override wins over the paper type: 0.08 and 0.3 are shown, not A4's own 0.06 and 0.25.
    EXPECT_EQ(RowTexts(dlg, "A4").mid(1), (QStringList{Money(0.08), Money(0.3)}));
    // Metric locale: sizes in centimetres.
    EXPECT_EQ(RowTexts(dlg, "Letter").front(),
              QStringLiteral("%1 X %2 cm").arg(QLocale().toString(21.59, 'f', 2), QLocale().toString(27.94, 'f', 2)));
    consoletest::Screenshot(&dlg, "settings/paper-costs-printer");

    // Two rows of different sizes at once: each keeps its own size.
    dlg.SelectNames({"Letter", "Legal"});
    AnswerCosts(0.1, 0.25, "settings/set-page-costs");
    dlg.OnEdit();
    EXPECT_EQ(RowTexts(dlg, "Letter").mid(1), (QStringList{Money(0.1), Money(0.25)}));
    EXPECT_EQ(RowTexts(dlg, "Legal").mid(1), (QStringList{Money(0.1), Money(0.25)}));
    EXPECT_NE(RowTexts(dlg, "Letter").front(), RowTexts(dlg, "Legal").front());
    // Restoring drops A4's override, so the row goes back to the paper type's 0.06 and 0.25.
    dlg.SelectNames({"A4"});
    dlg.OnDeleteOrRestore();
    EXPECT_EQ(RowTexts(dlg, "A4").mid(1), (QStringList{Money(0.06), Money(0.25)}));
    ASSERT_TRUE(dlg.OnOK());
  }
  // The prices keep a decimal point even in a locale with a decimal comma, because the comma
  // already separates the two prices of an entry. A4 is gone, Letter and Legal are new, and Poster
  // is carried over.
  EXPECT_EQ(printer.PaperCostOverride, "Legal=0.100,0.250;Letter=0.100,0.250;Poster=1.000,2.000;");
  EXPECT_EQ(printer.DuplexDiscount, 0.29);
  // The service prices from the same text: its table finds the printer's own prices and the
  // paper type's defaults where the override was removed.
  CPageCostData service;
  service.ParsePageCosts(printer.PaperCostOverride.c_str());
  struct Want {
    const char* name;
    double grey, colour;
  };
  for (const Want& w : {Want{"Letter", 0.1, 0.25}, Want{"Legal", 0.1, 0.25}, Want{"A4", 0.06, 0.25}}) {
    std::string name = w.name;
    double width = 0, height = 0, grey = 0, colour = 0;
    ASSERT_TRUE(service.LookupPaperType(name, width, height, grey, colour)) << w.name;
    EXPECT_DOUBLE_EQ(grey, w.grey) << w.name;
    EXPECT_DOUBLE_EQ(colour, w.colour) << w.name;
  }
  double grey = 0, colour = 0;
  EXPECT_TRUE(service.FindPaperCosts("Poster", grey, colour)) << "an override of a type not listed is kept";

  // Cancel after an edit leaves the record as it was.
  const PrinterRecord before = printer;
  {
    CPaperCostsDlg dlg(doc_.get());
    dlg.SetRecord(&printer);
    dlg.OnInitDialog();
    dlg.SelectNames({"Letter"});
    // Both 9 here and 50 below differ from the stored values, so an edit that leaked past Cancel
    // would show.
    AnswerCosts(9, 9);
    dlg.OnEdit();
    qobject_cast<QLineEdit*>(settings::FindItem(&dlg, CPaperCostsDlg::IDC_DUPLEX))->setText("50");
    dlg.OnCancel();
  }
  EXPECT_EQ(printer.PaperCostOverride, before.PaperCostOverride);
  EXPECT_EQ(printer.DuplexDiscount, before.DuplexDiscount);
}

TEST_F(PaperCostsTest, DuplexDiscountIsRoundedKeptAndChecked) {
  PrinterRecord printer;
  printer.DuplexDiscount = 0.29;
  // Each pass turns the discount into a whole percentage and back. In binary floating point 0.29 *
  // 100 comes out just below 29, so cutting off instead of rounding would show 28 and lose a
  // percent per OK.
  for (int i = 0; i < 10; ++i) {
    CPaperCostsDlg dlg(doc_.get());
    dlg.SetRecord(&printer);
    dlg.OnInitDialog();
    EXPECT_EQ(qobject_cast<QLineEdit*>(settings::FindItem(&dlg, CPaperCostsDlg::IDC_DUPLEX))->text(),
              QStringLiteral("29"));
    ASSERT_TRUE(dlg.OnOK());
  }
  EXPECT_EQ(printer.DuplexDiscount, 0.29);

  struct Case {
    const char* typed;
    bool ok;
    double stored;
  };
  // Zero is the lowest value taken and differs from an empty field, which is refused. A refused
  // value leaves the stored 0.29 alone.
  for (const Case& c : {Case{"101", false, 0.29}, Case{"-1", false, 0.29}, Case{"", false, 0.29},
                        Case{"57", true, 0.57}, Case{"0", true, 0.0}}) {
    consoletest::PromptScope prompts;
    CPaperCostsDlg dlg(doc_.get());
    dlg.SetRecord(&printer);
    dlg.OnInitDialog();
    qobject_cast<QLineEdit*>(settings::FindItem(&dlg, CPaperCostsDlg::IDC_DUPLEX))->setText(c.typed);
    EXPECT_EQ(dlg.OnOK(), c.ok) << c.typed;
    EXPECT_EQ(printer.DuplexDiscount, c.stored) << c.typed;
    if (!c.ok) {
      EXPECT_EQ(prompts->MessageIds(), std::vector<int>{settings::AFX_IDP_PARSE_INT_RANGE});
      EXPECT_EQ(prompts->Asks().front().text, QStringLiteral("Please enter an integer between 0 and 100."));
    }
    // Puts 0.29 back after an accepted value, so that each case starts from the same discount
    // whatever the order of the table.
    printer.DuplexDiscount = c.ok ? 0.29 : printer.DuplexDiscount;
  }
}

TEST_F(PaperCostsTest, AllPrintersChangeThePaperTypesAtOnceAndRefuseBadNames) {
  consoletest::PromptScope prompts;
  CPaperCostsDlg dlg(doc_.get());
  dlg.SetGlobal(true);
  dlg.OnInitDialog();
  // The discount belongs to a printer's record, and global mode has none to write it to.
  EXPECT_FALSE(settings::FindItem(&dlg, CPaperCostsDlg::IDC_DUPLEX)->isEnabled());
  EXPECT_EQ(qobject_cast<QPushButton*>(settings::FindItem(&dlg, CPaperCostsDlg::IDC_DELETE))->text(),
            QStringLiteral("Delete.."));
  consoletest::Screenshot(&dlg, "settings/paper-costs-all");

  // With no row selected, both commands only ask for a selection; that gives the two equal
  // messages.
  dlg.List()->clearSelection();
  dlg.OnEdit();
  dlg.OnDeleteOrRestore();
  EXPECT_EQ(prompts->MessageIds(), (std::vector<int>{settings::IDS_SELECT_ITEM, settings::IDS_SELECT_ITEM}));

  // Each bad name is refused with its reason and the dialog stays; then a good one is added.
  struct Try {
    const char* name;
    const char* width;
    int message;  // 0: taken
  };
  // "letter" clashes with Letter, so names are compared without regard to case. The characters ; =
  // and , are the separators of the override text, where such a name would break the parsing.
  // "5,83" is read with the locale's decimal comma and stored as 5.83.
  const Try tries[] = {{"", "5", settings::IDS_PAPER_NAME_EMPTY},
                       {"letter", "5", settings::IDS_PAPER_NAME_IN_USE},
                       {"A;5", "5", settings::IDS_PAPER_NAME_SEPARATOR},
                       {"A=5", "5", settings::IDS_PAPER_NAME_SEPARATOR},
                       {"A,5", "5", settings::IDS_PAPER_NAME_SEPARATOR},
                       {"A5", "wide", settings::AFX_IDP_PARSE_REAL},
                       {"A5", "5,83", 0}};
  int added = 0;
  settings::SetModalRunner([&](QDialog& d) {
    auto* add = dynamic_cast<CAddPaperTypeDlg*>(&d);
    if (!add) return int(CPaperCostsDlg::IDCANCEL);
    consoletest::Screenshot(add, "settings/add-paper-type");
    // One dialog goes through the whole table: a refused OnOK leaves it open for the next try, and
    // the last try, the only good one, sets the result returned below.
    for (const Try& t : tries) {
      // The scope still holds the two selection messages from above, so new prompts are counted
      // from here.
      const size_t asked = prompts->Asks().size();
      qobject_cast<QLineEdit*>(settings::FindItem(add, CAddPaperTypeDlg::IDC_NAME))->setText(t.name);
      qobject_cast<QLineEdit*>(settings::FindItem(add, CAddPaperTypeDlg::IDC_WIDTH))->setText(t.width);
      qobject_cast<QLineEdit*>(settings::FindItem(add, CAddPaperTypeDlg::IDC_HEIGHT))->setText("8.27");
      add->m_Greyscale->SetValue(0.04);
      add->m_Color->SetValue(0.125);
      EXPECT_EQ(add->OnOK(), t.message == 0) << t.name;
      if (t.message) {
        EXPECT_EQ(prompts->Asks().size(), asked + 1) << t.name;
        EXPECT_EQ(prompts->Asks().back().id, t.message) << t.name;
      }
    }
    ++added;
    return add->result();
  });
  dlg.OnAdd();
  // The checks inside the runner mean something only if the dialog was really opened, and just
  // once.
  EXPECT_EQ(added, 1);
  EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM \"PaperTypes\""), "4");
  EXPECT_EQ(db_->Scalar("SELECT \"Width\" || '/' || \"Height\" || '/' || \"GreyscaleCost\" || '/' || \"ColorCost\" "
                        "FROM \"PaperTypes\" WHERE \"Name\" = 'A5'"),
            "5.83/8.27/0.04/0.125");
  ASSERT_EQ(dlg.List()->topLevelItemCount(), 4);

  dlg.SelectNames({"A5"});
  AnswerCosts(0.5, 1.5);
  // Return on the list has to act like OnEdit; the runner installed above answers the price dialog
  // it opens.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(dlg.List(), &enter);
  EXPECT_EQ(db_->Scalar("SELECT \"GreyscaleCost\" || '/' || \"ColorCost\" FROM \"PaperTypes\" WHERE \"Name\" = 'A5'"),
            "0.5/1.5");
  dlg.SelectNames({"Legal"});
  dlg.OnDeleteOrRestore();
  EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM \"PaperTypes\" WHERE \"Name\" = 'Legal'"), "0");
  EXPECT_EQ(dlg.List()->topLevelItemCount(), 3);
  dlg.OnCancel();
  // Three seeded types plus A5 minus Legal leaves three.
  EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM \"PaperTypes\""), "3") << "changes made are kept after Cancel";
}

}  // namespace

/*
 * Supplies the accounts list with its cell texts and its sort order. Compare works on the numbers
 * for expense and pages and on CellText for the other columns.
 */
#include "console/servers/ProjectsPageLogic.h"

#include <QLocale>

#include <cstring>

#include "console/servers/PageStrings.h"
#include "db/CProjectData.h"
#include "db/DbHelpers.h"

namespace accounts {

QString CellText(const AccountRecord& a, int column) {
  switch (column) {
    case kName: return QString::fromStdString(a.ProjectName);
    case kExpense:
      return a.bStored ? QString::fromStdString(FormatCurrency(a.Expense)) : pagestr::Load(32821);
    case kPages: return QLocale().toString(a.TotalPagesPrinted);
    case kSecurity: return a.ProjectPassword.empty() ? QString() : pagestr::Load(57562);
    default: return {};
  }
}

namespace {

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Byte order of the texts; an empty cell sorts after any text.
int CompareText(const QByteArray& a, const QByteArray& b) {
  // Two empty cells compare equal here, so accounts without a password are ordered among
  // themselves by name.
  static const QByteArray last(64, 'z');
  return Sign(std::strcmp((a.isEmpty() ? last : a).constData(), (b.isEmpty() ? last : b).constData()));
}

}  // namespace

int Compare(const AccountRecord& a, const AccountRecord& b, int column, bool ascending) {
  int result = 0;
  switch (column) {
    case kExpense: result = Sign(a.Expense - b.Expense); break;
    // The cast makes the subtraction run in double, so it cannot wrap: 3 pages against 5 gives -2,
    // which Sign turns into -1.
    case kPages: result = Sign(static_cast<double>(a.TotalPagesPrinted) - b.TotalPagesPrinted); break;
    default: result = CompareText(CellText(a, column).toUtf8(), CellText(b, column).toUtf8()); break;
  }
  if (result == 0) result = Sign(std::strcmp(a.ProjectName.c_str(), b.ProjectName.c_str()));
  return ascending ? result : -result;
}

}  // namespace accounts

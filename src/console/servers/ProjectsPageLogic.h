#pragma once
// The accounts page's texts and order, apart from the window: what each cell of an account row
// shows and how two accounts compare for a sort column and direction.
#include <QString>

struct AccountRecord;

namespace accounts {

enum Column { kName = 0, kExpense = 1, kPages = 2, kSecurity = 3, kColumnCount = 4 };

// Name; expense in the user's currency format ("No Account" for an account without a row);
// pages; "Password enabled" when the account has a password, else empty.
QString CellText(const AccountRecord& a, int column);
// Below zero when `a` goes before `b`: expense and pages by value, the name and security columns
// by their text byte by byte with an empty text after every other; ties by name; a descending
// sort reverses all of it.
int Compare(const AccountRecord& a, const AccountRecord& b, int column, bool ascending);

}  // namespace accounts

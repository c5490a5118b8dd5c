#pragma once
// The texts of the accounts page, the print servers page and the database maintenance sheet,
// under the string ids the pages and their tests name them by.
#include <QString>

namespace pagestr {

// The text of a string id of these pages; an unknown id gives an empty text.
QString Load(int id);

}  // namespace pagestr

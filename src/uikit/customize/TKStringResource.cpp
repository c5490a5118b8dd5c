/*
 * Keeps the texts in one map built on first use, so that static initializers elsewhere can already
 * register theirs.
 */
#include "uikit/customize/TKStringResource.h"

#include <map>

namespace {
std::map<UINT, QString>& Table() {
  static std::map<UINT, QString> table;
  return table;
}
}  // namespace

void TKSetStringResource(UINT id, const QString& text) { Table()[id] = text; }

void TKRemoveStringResource(UINT id) { Table().erase(id); }

QString TKLoadStringResource(UINT id) {
  auto it = Table().find(id);
  return it == Table().end() ? QString() : it->second;
}

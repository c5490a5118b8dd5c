/*
 * Opens a URL through a replaceable function kept for the whole process, falling back to the
 * desktop's own service when none is set.
 */
#include "console/UrlOpener.h"

#include <QDesktopServices>

namespace console {

namespace {
std::function<bool(const QUrl&)>& Slot() {
  // A local static is built on first use, so setting an opener during start-up works too.
  static std::function<bool(const QUrl&)> opener;
  return opener;
}
}  // namespace

bool OpenUrl(const QUrl& url) {
  if (Slot()) return Slot()(url);
  return QDesktopServices::openUrl(url);
}

void SetUrlOpener(std::function<bool(const QUrl&)> opener) { Slot() = std::move(opener); }

}  // namespace console

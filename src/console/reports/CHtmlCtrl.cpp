/*
 * Puts a browser control in a placeholder's position and sorts each navigation, in doSetSource,
 * into a report request, a page to show or a link for the desktop.
 */
#include "console/reports/CHtmlCtrl.h"

#include "console/UrlOpener.h"
#include "console/flex/CNSFlexLayout.h"

namespace {
const QString kReportScheme = QStringLiteral("report:");
}

CHtmlCtrl::CHtmlCtrl(QWidget* parent) : QTextBrowser(parent) {
  setOpenExternalLinks(false);
  setOpenLinks(true);
}

bool CHtmlCtrl::CreateFromStatic(int placeholderId, QWidget* parent) {
  QWidget* placeholder = FlexControl(parent, placeholderId);
  if (!placeholder) return false;
  // Read before the delete, since the placeholder's geometry goes with it.
  const QRect rect = placeholder->geometry();
  delete placeholder;
  setParent(parent);
  setObjectName(QString::number(placeholderId));
  setGeometry(rect);
  show();
  return true;
}

void CHtmlCtrl::Navigate(const QUrl& url) {
  // setSource calls doSetSource before it returns, so the flag covers just this call.
  m_navigating = true;
  setSource(url);
  m_navigating = false;
}

void CHtmlCtrl::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
  const QString target = name.toString();
  // Checked before m_navigating, so Navigate cannot load such a target either; "report:By%20User"
  // is emitted as "By User".
  const int at = target.indexOf(kReportScheme, 0, Qt::CaseInsensitive);
  if (at >= 0) {
    emit reportRequested(QUrl::fromPercentEncoding(target.mid(at + kReportScheme.size()).toUtf8()));
    return;
  }
  // A link to a place in the page on show stays in it.
  const bool samePage = name.hasFragment() && (name.adjusted(QUrl::RemoveFragment).isEmpty() ||
                                               name.adjusted(QUrl::RemoveFragment) == source().adjusted(QUrl::RemoveFragment));
  if (m_navigating || samePage) {
    QTextBrowser::doSetSource(name, type);
    return;
  }
  console::OpenUrl(source().resolved(name));  // the page stays
}

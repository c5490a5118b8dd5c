#pragma once
// Opening a web page with the desktop's default browser, replaceable by tests.
#include <QUrl>
#include <functional>

namespace console {

// True when the page was handed to a browser.
bool OpenUrl(const QUrl& url);
// Replaces the opener; null restores the desktop's.
void SetUrlOpener(std::function<bool(const QUrl&)> opener);

}  // namespace console

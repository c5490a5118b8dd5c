/*
 * Keeps a short list of names, newest first, as one string in the profile; Push changes memory
 * only, so the caller must Save.
 */
#include "console/reports/LastReports.h"

#include "console/Profile.h"

namespace reports {

namespace {
constexpr const char* kSection = "LastReports";
}

LastReports LastReports::Parse(const QString& value) {
  LastReports r;
  const QByteArray bytes = value.toUtf8().left(kMaxStoredBytes);
  QStringList pieces = QString::fromUtf8(bytes).split(QLatin1Char(';'));
  // A name cut by the byte limit lands here too, so no half name is kept; an empty value leaves an
  // empty list.
  pieces.removeLast();  // what follows the last ";" (usually nothing)
  r.m_names = pieces.mid(0, kMax);
  return r;
}

QString LastReports::Format() const {
  QString out;
  for (const QString& n : m_names) out += n + QLatin1Char(';');
  return out;
}

void LastReports::Push(const QString& name) {
  bool found = false;
  for (int i = 0; i < m_names.size(); ++i) {
    if (m_names[i].compare(name, Qt::CaseInsensitive) == 0) {
      m_names.removeAt(i);
      found = true;
      break;
    }
  }
  m_names.prepend(name);
  // Removing a found entry already made room, so only a new name can overflow.
  if (!found && m_names.size() > kMax) m_names = m_names.mid(0, kMax);
}

LastReports LastReports::Load() {
  return Parse(QString::fromStdString(console::GetProfileString(kSection, std::string())));
}

bool LastReports::Save() const { return console::WriteProfileString(kSection, std::string(), Format().toStdString()); }

}  // namespace reports

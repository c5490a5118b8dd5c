#pragma once
// The reports the administrator opened last, most recent first: at most five report names
// (without folder or ".rpt"). The profile keeps them as the default value of the key
// "LastReports", each name followed by ";".
#include <QString>
#include <QStringList>

namespace reports {

class LastReports {
 public:
  static constexpr int kMax = 5;
  // At most this many bytes of the stored value are read.
  static constexpr int kMaxStoredBytes = 1024;

  // Splits a stored value at every ";": an empty piece is an empty name, text after the last ";"
  // is no name, and names past the fifth are dropped.
  static LastReports Parse(const QString& value);
  QString Format() const;

  // Puts `name` first. An entry equal to it ignoring case goes away; otherwise the oldest falls
  // off when there are more than five.
  void Push(const QString& name);
  const QStringList& Names() const { return m_names; }

  // The user's profile.
  static LastReports Load();
  bool Save() const;

 private:
  QStringList m_names;
};

}  // namespace reports

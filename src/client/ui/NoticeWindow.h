#pragma once
// The print servers' messages: one small window that lists them, newest first. A new message
// brings the one window forward instead of opening another, so messages never pile up.
#include <QWidget>

class QListWidget;

namespace haldclient {

class NoticeWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxMessages = 100;
  explicit NoticeWindow(QWidget* parent = nullptr);
  void Add(const QString& text);
  QStringList Messages() const;

 private:
  QListWidget* list_ = nullptr;
};

}  // namespace haldclient

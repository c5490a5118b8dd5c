/*
 * Keeps the messages it is given in one list widget, newest at the top. Each row holds two texts:
 * the visible one starts with the local time of arrival, and the bare message sits under
 * Qt::UserRole, which is what Messages() reads back. Add drops rows from the bottom once the list
 * is over its limit.
 */
#include "client/ui/NoticeWindow.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace haldclient {

NoticeWindow::NoticeWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("noticeWindow");
  setWindowTitle(tr("Print messages"));
  resize(420, 220);
  auto* top = new QVBoxLayout(this);
  list_ = new QListWidget;
  list_->setObjectName("noticeList");
  list_->setWordWrap(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  top->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* clear = new QPushButton(tr("Clear"));
  auto* close = new QPushButton(tr("Close"));
  close->setObjectName("noticeCloseButton");
  row->addWidget(clear);
  row->addWidget(close);
  top->addLayout(row);
  connect(clear, &QPushButton::clicked, list_, &QListWidget::clear);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void NoticeWindow::Add(const QString& text) {
  auto* item = new QListWidgetItem(QDateTime::currentDateTime().toString("HH:mm") + "  " + text);
  // Messages() depends on this role: without it callers would get the time prefix as part of the
  // text.
  item->setData(Qt::UserRole, text);
  list_->insertItem(0, item);
  while (list_->count() > kMaxMessages) delete list_->takeItem(list_->count() - 1);
}

QStringList NoticeWindow::Messages() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->data(Qt::UserRole).toString();
  return out;
}

}  // namespace haldclient

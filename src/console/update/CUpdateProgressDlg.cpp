/*
 * Lets a worker thread drive a modal progress dialog that lives on another thread. Each setter
 * copies its value into a closure that Post queues to the dialog's thread, so changes appear in
 * the order one worker made them. The cancel flag and the bar's shift cross threads as atomics
 * instead.
 */
#include "console/update/CUpdateProgressDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>

CUpdateProgressDlg::CUpdateProgressDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CUpdateProgressDlg"));
  setWindowTitle(QStringLiteral("Automatic update"));
  m_text = new QLabel(this);
  m_text->setObjectName(QString::number(IDC_TEXT));
  m_text->setMinimumWidth(320);
  m_bar = new QProgressBar(this);
  m_bar->setObjectName(QString::number(IDC_PROGRESS));
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("2"));
  connect(m_cancel, &QPushButton::clicked, this, &CUpdateProgressDlg::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text);
  layout->addWidget(m_bar);
  layout->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(360, 0)));
}

void CUpdateProgressDlg::Post(std::function<void()> change) {
  QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void CUpdateProgressDlg::SetText(const QString& text) {
  Post([this, text] { m_text->setText(text); });
}

void CUpdateProgressDlg::SetCaption(const QString& caption) {
  Post([this, caption] { setWindowTitle(caption); });
}

// Halves the size until it fits an int: 5,000,000,000 needs shift 2 and gives a top of
// 1,250,000,000. SetPos uses the same shift, so call this before the positions it scales.
void CUpdateProgressDlg::SetRange(std::uint64_t upper) {
  int shift = 0;
  while ((upper >> shift) > static_cast<std::uint64_t>(INT_MAX)) ++shift;
  m_shift = shift;
  const int top = static_cast<int>(upper >> shift);
  Post([this, top] { m_bar->setRange(0, top); });
}

void CUpdateProgressDlg::SetPos(std::uint64_t position) {
  const int value = static_cast<int>(std::min<std::uint64_t>(position >> m_shift, INT_MAX));
  Post([this, value] { m_bar->setValue(std::min(value, m_bar->maximum())); });
}

void CUpdateProgressDlg::Close() {
  Post([this] { done(QDialog::Accepted); });
}

// Button, Escape and window close all end here; not calling the base keeps exec() running until
// Close.
void CUpdateProgressDlg::reject() { m_cancelled = true; }

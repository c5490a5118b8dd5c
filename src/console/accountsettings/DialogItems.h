#pragma once
// Small helpers that lay out the account pages and dialogs as their templates do: each control at
// a fixed place, named by its control id (object name and the dialog-item property), so handlers,
// the flexible layout, the currency edit and tests find it by that id.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QString>

namespace accountui {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;  // controls nobody looks up

// Gives `w` its id and place; returns it.
template <typename W>
W* Place(W* w, int id, const QRect& rect) {
  if (id != IDC_STATIC) {
    w->setObjectName(QString::number(id));
    w->setProperty("dlgCtrlId", id);
  }
  w->setGeometry(rect);
  return w;
}

QLabel* Label(QWidget* parent, int id, const QString& text, const QRect& rect,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A group box drawn under the controls placed on its area (they stay children of `parent`).
QGroupBox* Frame(QWidget* parent, int id, const QString& text, const QRect& rect);
QCheckBox* Check(QWidget* parent, int id, const QString& text, const QRect& rect);
QRadioButton* Radio(QWidget* parent, int id, const QString& text, const QRect& rect);
QPushButton* Button(QWidget* parent, int id, const QString& text, const QRect& rect);
QLineEdit* Edit(QWidget* parent, int id, const QRect& rect, int maxLength = 32767);
QComboBox* DropList(QWidget* parent, int id, const QRect& rect, const QStringList& items = {});

// The child of `parent` with control id `id`, of type W, or null.
template <typename W = QWidget>
W* Item(const QWidget* parent, int id) {
  return parent->findChild<W*>(QString::number(id));
}

// The data exchange's refusal: the message box, then the focus on the control that failed.
void DataExchangeFailed(QWidget* parent, int controlId, int messageId);

// A check box that stands for several records which differ in it: it shows neither state until
// clicked, and then only checked or unchecked.
void ShowMixed(QCheckBox* box);

// A combo box's index as the index exchange reads it (-1: none), and sets it.
inline int ComboIndex(const QComboBox* c) { return c->currentIndex(); }
inline void SetComboIndex(QComboBox* c, int index) { c->setCurrentIndex(index < c->count() ? index : -1); }

}  // namespace accountui

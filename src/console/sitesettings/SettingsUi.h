#pragma once
// What the settings pages and dialogs share: their texts by string id, controls that carry their
// dialog ids (object name and the dialog-item property, so tests and the currency edit find them),
// the framework's refusal messages, and a money field laid out like any other control.
#include <QString>
#include <functional>

#include "console/Prompts.h"

class QAbstractButton;
class QDialog;
class QLineEdit;
class QWidget;
class TKCurrencyEdit;

namespace settings {

// String ids of the settings pages and dialogs.
enum : int {
  IDS_SELECT_ITEM = 57454,
  IDS_RESTART_SERVICE = 57594,
  IDS_MESSAGE_CAPTION = 57595,
  IDS_ADVANCED_SHEET = 57598,
  IDS_ACTIONS_SHEET = 57463,
  IDS_PAPER_HEADING_ALL = 57614,
  IDS_PAPER_HEADING_ONE = 57615,
  IDS_COL_PAPER_TYPE = 57567,
  IDS_COL_SIZE = 57568,
  IDS_COL_GREYSCALE = 57569,
  IDS_COL_COLOR = 57570,
  IDS_COST_PER_PAGE = 32852,
  IDS_COST_PER_INCH = 32853,
  IDS_COST_PER_CM = 32856,
  IDS_CLIENT_TEXT_5 = 61205,
  IDS_CLIENT_TEXT_6 = 61206,
  IDS_CLIENT_TEXT_7 = 61207,
  AFX_IDP_PARSE_INT = 61712,
  AFX_IDP_PARSE_REAL = 61713,
  AFX_IDP_PARSE_INT_RANGE = 61714,
  AFX_IDP_PARSE_UINT = 61722,
  // This system's own.
  IDS_PAPER_NAME_EMPTY = 61851,
  IDS_PAPER_NAME_IN_USE = 61852,
  IDS_PAPER_NAME_SEPARATOR = 61853,
  IDS_ENTER_COST = 61854,
  IDS_ADVANCED_APPLIED = 61856,
};

QString Text(int id);

// Gives a control its dialog id (and returns it).
void TagItem(QWidget* widget, int id);
template <class W>
W* Item(W* widget, int id) {
  TagItem(widget, id);
  return widget;
}
// The descendant of `root` with dialog id `id`, or null.
QWidget* FindItem(const QWidget* root, int id);

// A message box with the text of string `id` (and %1, %2 filled when given).
int Message(QWidget* parent, int id, console::Icon icon = console::Icon::Warning, const QString& a1 = QString(),
            const QString& a2 = QString());
// The restart notice of pages whose settings the service reads only when it starts.
void RestartNotice(QWidget* parent);

// A line edit with dialog id `id` inside a holder of its own, so that the currency edit that
// replaces it (InstallCurrencyEdit) keeps the line edit's place in the layout.
QWidget* MoneyItem(QWidget* parent, int id, QLineEdit** item = nullptr);
// Puts `edit` in place of item `id` inside `holder` with the user's format and `decimals`
// digits (-1: the format's own).
bool InstallCurrencyEdit(TKCurrencyEdit& edit, QWidget* holder, int id, int decimals);

// Checked state of a radio group by index (-1: none checked; a value outside the group checks
// none) and back.
void SetRadio(QAbstractButton* const* buttons, int count, int index);
int GetRadio(QAbstractButton* const* buttons, int count);

}  // namespace settings

namespace settings {
// Runs a modal dialog that a page or dialog opens and returns its result; tests put their own
// runner in (null restores exec()).
int RunModal(QDialog& dialog);
void SetModalRunner(std::function<int(QDialog&)> runner);
}  // namespace settings

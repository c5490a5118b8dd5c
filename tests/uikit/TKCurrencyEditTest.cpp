// The currency edit on a live window: taking a dialog item's place, editing with the keys,
// clipboard and undo, text from outside, the order of its notifications, the pop-up calculator
// under a German locale, and pictures of its looks.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/TestUtil.h"
#include "uikit/UikitTestSupport.h"
#include "uikit/edits/TKCurrencyEdit.h"
#include "uikit/wnd/TKGlobals.h"

namespace {

constexpr UINT kEditId = 1001;

// A Qt widget has no dialog control number, so it is kept as a dynamic property, under the name by
// which the currency edit looks up its item.
void SetId(QWidget* w, UINT id) { w->setProperty(TKCurrencyEdit::kDlgCtrlIdProperty, id); }

// A dialog with three line edits; the middle one becomes the currency edit.
struct EditFixture {
  explicit EditFixture(const CurrencyFormat& format = CurrencyFormat(false)) {
    top.CreateEx(0, WS_VISIBLE, QRect(100, 100, 320, 150), nullptr, 1);
    before = new QLineEdit(&top);
    before->setGeometry(10, 10, 160, 24);
    SetId(before, 10);
    item = new QLineEdit(&top);
    item->setGeometry(10, 50, 160, 24);
    SetId(item, kEditId);
    after = new QLineEdit(&top);
    after->setGeometry(10, 90, 160, 24);
    SetId(after, 12);
    for (QWidget* w : {before, item, after}) w->show();
    // The format is set while the control has no window yet, so the tests start with the text
    // already in that layout.
    edit.SetFormat(format);
    EXPECT_TRUE(edit.ReplaceDialogItem(&top, kEditId));
    // The notifications are recorded in order of arrival, and only those that carry this edit's
    // id. The lambda holds this, so the fixture must stay where it was built.
    QObject::connect(&edit, &TKWnd::commandNotified, [this](UINT id, UINT code) {
      if (id == kEditId) codes.push_back(code);
    });
    top.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    edit.setFocus();
    // Taking the focus has already been announced, so the list is emptied to leave each test its
    // own notifications only.
    codes.clear();
  }
  // A test that stops in the middle of a drag would otherwise leave the mouse captured by a window
  // about to be destroyed.
  ~EditFixture() { TKWnd::ReleaseCapture(); }

  QString Text() { return edit.GetWindowText(); }
  double Value() {
    // The return value of GetValue is ignored, so v starts at 0 to have a defined result in any
    // case.
    double v = 0;
    edit.GetValue(v);
    return v;
  }
  // Starts a case: the amount, all of it selected, insert mode, nothing to undo.
  void Reset(double value) {
    // The order matters. The undo buffer is emptied after the amount is set, so that Ctrl+Z cannot
    // go back to an earlier case, and the codes are cleared last, to drop whatever these steps
    // announced. Read-only is not touched, so a test that sets it must also clear it.
    edit.SetValue(value);
    edit.SendMessage(TKCurrencyEdit::EM_SETSEL, 0, -1);
    if (edit.IsOverwriteMode()) edit.ToggleInsertMode();
    edit.SendMessage(TKCurrencyEdit::EM_EMPTYUNDOBUFFER);
    codes.clear();
  }
  void Settle() {
    QCoreApplication::sendPostedEvents();
    // Closed menus and pop-ups may be waiting for deletion. Naming the event type runs those
    // requests now instead of at the next return to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Types a script: characters as they stand, keys in angle brackets (<BS>, <S-L>, <C-Z>, ...).
  void Keys(const std::string& script) {
    // A key's name must be in this table, as at() throws for an unknown one. Each "<" needs its
    // ">", so a script cannot type "<" itself.
    static const std::map<std::string, std::pair<Qt::Key, Qt::KeyboardModifiers>> named = {
        {"BS", {Qt::Key_Backspace, {}}},     {"DEL", {Qt::Key_Delete, {}}},
        {"L", {Qt::Key_Left, {}}},           {"R", {Qt::Key_Right, {}}},
        {"HOME", {Qt::Key_Home, {}}},        {"END", {Qt::Key_End, {}}},
        {"INS", {Qt::Key_Insert, {}}},       {"S-L", {Qt::Key_Left, Qt::ShiftModifier}},
        {"S-HOME", {Qt::Key_Home, Qt::ShiftModifier}},
        {"C-Z", {Qt::Key_Z, Qt::ControlModifier}}, {"C-C", {Qt::Key_C, Qt::ControlModifier}},
        {"C-V", {Qt::Key_V, Qt::ControlModifier}}, {"C-X", {Qt::Key_X, Qt::ControlModifier}},
        {"A-BS", {Qt::Key_Backspace, Qt::AltModifier}},
    };
    for (size_t i = 0; i < script.size();) {
      if (script[i] == '<') {
        // For "<BS>" at i = 0, end is 3, the name is the 2 characters from index 1, and the next
        // round starts at 4.
        const size_t end = script.find('>', i);
        const auto& [key, mods] = named.at(script.substr(i + 1, end - i - 1));
        QTest::keyClick(&edit, key, mods);
        i = end + 1;
      } else {
        // One char is sent per key, so scripts are limited to plain characters. Signs such as the
        // euro have to come through the clipboard or as text.
        QTest::keyClick(&edit, script[i]);
        ++i;
      }
      // Settling after each key lets posted work finish, so the next key meets the control in its
      // final state.
      Settle();
    }
  }

  // Declared before edit, so edit is destroyed first and not by the window as one of its children.
  // The line edits come from new and are deleted by the window.
  TKWnd top;
  TKCurrencyEdit edit;
  QLineEdit* before = nullptr;
  QLineEdit* item = nullptr;
  QLineEdit* after = nullptr;
  std::vector<UINT> codes;
};

CurrencyFormat GermanFormat() {
  CurrencyFormat f(false);
  // The locale has to be installed, so a test calls HALD_REQUIRE_LOCALE before it asks for this
  // format.
  f.InitFromLocale(CLibMonetaryLocale("de_DE.UTF-8"));
  return f;
}

}  // namespace

TEST(TKCurrencyEditDialog, TakesTheItemsPlace) {
  TKWnd top;
  top.CreateEx(0, WS_VISIBLE, QRect(100, 100, 320, 150), nullptr, 1);
  auto* first = new QLineEdit(&top);
  SetId(first, 10);
  auto* item = new QLineEdit(&top);
  SetId(item, kEditId);
  // Geometry, alignment, read-only state and font all differ from a plain line edit, so that each
  // check below can tell a copied property from a default one.
  item->setGeometry(30, 40, 150, 26);
  item->setAlignment(Qt::AlignRight);
  item->setReadOnly(true);
  QFont font("DejaVu Sans", 12, QFont::Bold);
  item->setFont(font);
  auto* last = new QLineEdit(&top);
  SetId(last, 12);
  auto* label = new QLabel("x", &top);
  SetId(label, 13);

  TKCurrencyEdit edit;
  // The refused calls come first and must leave the control without a window, or the successful
  // call after them would fail.
  EXPECT_FALSE(edit.ReplaceDialogItem(&top, 99)) << "no such item";
  EXPECT_FALSE(edit.ReplaceDialogItem(&top, 13)) << "not an edit";
  ASSERT_TRUE(edit.ReplaceDialogItem(&top, kEditId));
  EXPECT_FALSE(edit.ReplaceDialogItem(&top, 12)) << "the control has its window already";

  EXPECT_EQ(edit.GetDlgCtrlID(), kEditId);
  // The runtime class reported is that of TKDropEdit, although the object is a TKCurrencyEdit.
  EXPECT_EQ(edit.GetRuntimeClass(), TK_RUNTIME_CLASS(TKDropEdit));
  EXPECT_EQ(TKCurrencyEdit::FindDialogItem(&top, kEditId), &edit);
  EXPECT_EQ(edit.geometry(), QRect(30, 40, 150, 26));
  EXPECT_TRUE(edit.IsReadOnly());
  EXPECT_TRUE(edit.GetStyle() & TKCurrencyEdit::ES_RIGHT);
  // The message result carries a pointer to a QFont, so it is checked for null before it is read.
  auto* f = reinterpret_cast<const QFont*>(edit.SendMessage(TKCurrencyEdit::WM_GETFONT));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(*f, font);
  // Drawing order and tab order: where the item was, between its neighbours.
  const QObjectList& children = top.children();
  EXPECT_EQ(children.indexOf(first) + 1, children.indexOf(&edit));
  EXPECT_EQ(children.indexOf(&edit) + 1, children.indexOf(last));
  EXPECT_EQ(first->nextInFocusChain(), &edit);
  EXPECT_EQ(edit.nextInFocusChain(), last);
  // No format was set on this edit, so its text must be zero as CurrencyFormat(true) writes it.
  // The expected text is computed, since it need not be the same on each machine. The lambda runs
  // on the spot and its UTF-32 text is converted to a QString.
  EXPECT_EQ(edit.GetText(), QString::fromUtf8(Utf32ToUtf8([] {
              std::u32string t;
              CurrencyFormat(true).FormatValue(0, t, false);
              return t;
            }()).c_str()));
}

TEST(TKCurrencyEditKeys, EditingTable) {
  struct Case {
    const char* name;
    double start;
    const char* keys;
    const char* text;
    double value;
  };
  // In the integer part digits are inserted and regrouped. At the end of the fraction they shift
  // it: 4 after $1.23 drops the 2 and gives $1.34. Deleting in the fraction writes 0 in place, so
  // its length stays fixed. With everything selected, minus starts a negative amount instead of
  // flipping, which is why -12.5 stays negative. In "--" the second minus flips it back.
  const Case cases[] = {
      {"typing 4 at the end of $1.23", 1.23, "<END>4", "$1.34", 1.34},
      {"typing over the selected text", 1.23, "56", "$56.00", 56},
      {"decimal separator moves into the fraction", 0, "12.5", "$12.50", 12.5},
      {"grouping follows the typing", 123.45, "<HOME><R>9", "$9,123.45", 9123.45},
      {"typing outside the number goes to the integer part", 123.45, "<HOME>9", "$1,239.45", 1239.45},
      {"backspace removes the digit before a thousands separator", 1234, "<HOME><R><R><R><BS>", "$234.00", 234},
      {"backspace in the integer part regroups", 1234, "<HOME><R><R><R><R><R><R><BS>", "$123.00", 123},
      {"backspace in the fraction zeroes", 1.25, "<END><BS>", "$1.20", 1.2},
      {"backspace to nothing leaves 0", 5, "<HOME><R><R><BS>", "$0.00", 0},
      {"delete on a thousands separator takes the next digit", 1234, "<HOME><R><R><DEL>", "$134.00", 134},
      {"delete in the fraction zeroes", 1.25, "<HOME><R><R><R><DEL>", "$1.05", 1.05},
      {"delete of a selection", 1234.5, "<END><L><L><L><S-L><S-L><DEL>", "$12.50", 12.5},
      {"minus flips the sign", 12.5, "<END>-", "($12.50)", -12.5},
      {"minus on the whole text makes negative, again positive", 12.5, "--", "$12.50", 12.5},
      {"minus on the whole text of a negative amount keeps it negative", -12.5, "-", "($12.50)", -12.5},
      {"typing in a negative amount keeps its parentheses", -1.23, "<END><L>4", "($1.34)", -1.34},
      {"overwrite mode replaces", 123, "<HOME><R><INS>9", "$923.00", 923},
      {"letters and other signs do nothing", 7, "<END>a+ ", "$7.00", 7},
  };
  // One fixture serves the whole table. Reset restores the amount, the selection and insert mode,
  // which matters after the case that presses Insert.
  EditFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.Reset(c.start);
    f.Keys(c.keys);
    EXPECT_EQ(f.Text(), c.text);
    // The text is compared exactly, but the amount with a small tolerance, as decimal fractions
    // are seldom exact in binary.
    EXPECT_NEAR(f.Value(), c.value, 1e-9);
  }
}

TEST(TKCurrencyEditKeys, FrenchGroupingWithANarrowSpace) {
  HALD_REQUIRE_LOCALE("fr_FR.UTF-8");
  CurrencyFormat french(false);
  french.InitFromLocale(CLibMonetaryLocale("fr_FR.UTF-8"));
  struct Case {
    const char* keys;
    const char* text;
    double value;
  };
  // There is no leading symbol, so HOME stands before the 1. Backspace after the narrow space
  // takes the 1, and Delete in front of that space takes the 2 behind it, just as with the
  // dollar's comma. In ",7" the comma moves into the fraction, where 7 replaces the 5: ,50 becomes
  // ,70.
  const Case cases[] = {
      {"<HOME>9", "91\u202F234,50 €", 91234.5},
      {"<HOME><R><R><BS>", "234,50 €", 234.5},
      {"<HOME><R><DEL>", "134,50 €", 134.5},
      {",7", "1\u202F234,70 €", 1234.7},
  };
  EditFixture f(french);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Each script starts from 1234.5 again, so the results do not build on one another.
    f.Reset(1234.5);
    f.Keys("<END><L><L><L><L>");  // just before the decimal separator
    f.Keys(c.keys);
    EXPECT_EQ(f.Text(), QString::fromUtf8(c.text));
    EXPECT_DOUBLE_EQ(f.Value(), c.value);
  }
}

TEST(TKCurrencyEditKeys, CaretAfterTyping) {
  EditFixture f;
  f.Reset(0);
  f.Keys("12");
  // After the select-all typing the caret stands before the separator: the next digit joins.
  EXPECT_EQ(f.edit.GetCaretPos(), 3);
  f.Keys("3");
  EXPECT_EQ(f.Text(), "$123.00");
  EXPECT_EQ(f.edit.GetCaretPos(), 4);
  f.Keys("4");
  EXPECT_EQ(f.Text(), "$1,234.00");
  // The caret moves by two for one digit, from 4 to 6, because the new thousands separator is also
  // in front of it.
  EXPECT_EQ(f.edit.GetCaretPos(), 6);
  f.Keys(".5");
  EXPECT_EQ(f.Text(), "$1,234.50");
  // The typed point only steps over the separator at index 6, and the 5 then replaces the first 0
  // and leaves the caret at 8.
  EXPECT_EQ(f.edit.GetCaretPos(), 8);
}

TEST(TKCurrencyEditKeys, UndoTwiceGoesBackAndForth) {
  EditFixture f;
  f.Reset(1.23);
  f.Keys("<END>4");
  ASSERT_EQ(f.Text(), "$1.34");
  f.Keys("<C-Z>");
  EXPECT_EQ(f.Text(), "$1.23");
  EXPECT_DOUBLE_EQ(f.Value(), 1.23);
  // There is a single level of undo that swaps the two states, so the second undo, here by
  // Alt+Backspace, brings back $1.34.
  f.Keys("<A-BS>");
  EXPECT_EQ(f.Text(), "$1.34");
  EXPECT_DOUBLE_EQ(f.Value(), 1.34);
  // Read-only: no undo.
  f.edit.SetReadOnly(TRUE);
  // Undo, both delete keys, a digit and minus must all leave a read-only amount alone. The undo
  // buffer is not empty here, so Ctrl+Z would show a change if it ran.
  f.Keys("<C-Z><BS><DEL>5-");
  EXPECT_EQ(f.Text(), "$1.34");
  f.edit.SetReadOnly(FALSE);
  // Undoing a typing over the selected text selects it again.
  f.Reset(7);
  f.Keys("2<C-Z>");
  EXPECT_EQ(f.Text(), "$7.00");
  int s = 0, e = 0;
  f.edit.SendMessage(TKCurrencyEdit::EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  // A selection of the whole text is reported as 0 and -1, the same pair that selects it, and not
  // as its length.
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, -1));
}

TEST(TKCurrencyEditClipboard, PasteIsReadOrFiltered) {
  struct Case {
    const char* name;
    double start;
    const char* keys;  // before the paste; none: all selected
    QString clip;
    const char* text;
  };
  // With everything selected the clip must read as an amount in the format in force, or nothing
  // changes. At a caret only its digits are used. Before the separator 250075 is inserted and
  // grouped. At the end the digits shift through the fraction one by one, 02, 25, 50, 00, 07, 75,
  // and the last two remain.
  const Case cases[] = {
      {"an amount over the whole text", 1, "", "$2,500.75", "$2,500.75"},
      {"a negative amount over the whole text", 1, "", "(3.10)", "($3.10)"},
      {"a foreign layout over the whole text is refused", 1, "", "2.500,75", "$1.00"},
      {"text without a number is refused", 1, "", "abc", "$1.00"},
      {"into the integer part only its digits go", 0, "<END><L><L><L>", "2.500,75", "$250,075.00"},
      {"at the end its digits enter the fraction", 0, "<END>", "2.500,75", "$0.75"},
  };
  EditFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.Reset(c.start);
    f.Keys(c.keys);
    // The clip is set after the keys, right before the paste, because the clipboard is shared and
    // still holds the text of the previous case.
    QGuiApplication::clipboard()->setText(c.clip);
    f.Keys("<C-V>");
    EXPECT_EQ(f.Text(), c.text);
  }
  // Copy and cut take the selection as text.
  f.Reset(12.5);
  f.Keys("<C-C>");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "$12.50");
  f.Keys("<END><S-L><S-L><S-L><C-X>");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), ".50");
  // The cut takes ".50" to the clipboard, but the text keeps its separator and the fraction is
  // filled with zeros.
  EXPECT_EQ(f.Text(), "$12.00");
}

TEST(TKCurrencyEditClipboard, ContextMenuStates) {
  struct Case {
    const char* name;
    bool readOnly;
    bool selectAll;
    QString clip;
    bool undo, cut, copy, paste, del, all;
  };
  // Undo is off in each row because Reset has just emptied the buffer. Paste depends on what the
  // clipboard holds, and copy needs a selection but works on a read-only amount too.
  const Case cases[] = {
      {"selection and a pasteable amount", false, true, "$5.00", false, true, true, true, true, true},
      {"no selection and text that does not read", false, false, "abc", false, false, false, false, false, true},
      {"read-only", true, true, "$5.00", false, false, true, false, false, true},
  };
  EditFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.Reset(1);
    // This follows Reset, so that the amount is already in place when the edit becomes read-only.
    f.edit.SetReadOnly(c.readOnly);
    if (!c.selectAll) f.Keys("<END>");
    QGuiApplication::clipboard()->setText(c.clip);
    QTest::mouseClick(&f.edit, Qt::RightButton, {}, QPoint(20, 10));
    QMenu* menu = f.edit.GetContextMenu();
    ASSERT_NE(menu, nullptr);
    // Indexing the map with an id that the menu lacks gives false, so a missing entry looks the
    // same as a disabled one.
    std::map<UINT, bool> enabled;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) enabled[a->data().toUInt()] = a->isEnabled();
    EXPECT_EQ(enabled[TKCurrencyEdit::ID_EDIT_UNDO], c.undo);
    EXPECT_EQ(enabled[TKCurrencyEdit::ID_EDIT_CUT], c.cut);
    EXPECT_EQ(enabled[TKCurrencyEdit::ID_EDIT_COPY], c.copy);
    EXPECT_EQ(enabled[TKCurrencyEdit::ID_EDIT_PASTE], c.paste);
    EXPECT_EQ(enabled[TKCurrencyEdit::ID_EDIT_CLEAR], c.del);
    EXPECT_EQ(enabled[TKCurrencyEdit::ID_EDIT_SELECT_ALL], c.all);
    // The menu is closed and its deletion carried out before the next row, so GetContextMenu
    // cannot return the old one.
    menu->hide();
    f.Settle();
    f.edit.SetReadOnly(FALSE);
  }
  // A chosen command comes back to the control. Shift+F10 opens the menu from the keyboard.
  f.Reset(4);
  QGuiApplication::clipboard()->setText("$9.25");
  QTest::keyClick(&f.edit, Qt::Key_F10, Qt::ShiftModifier);
  f.Settle();
  QMenu* menu = f.edit.GetContextMenu();
  ASSERT_NE(menu, nullptr);
  for (QAction* a : menu->actions())
    if (a->data().toUInt() == TKCurrencyEdit::ID_EDIT_PASTE) a->trigger();
  menu->hide();
  f.Settle();
  EXPECT_EQ(f.Text(), "$9.25");
  // Once the menu is closed and settled, the control must have dropped its pointer to it.
  EXPECT_EQ(f.edit.GetContextMenu(), nullptr);
}

TEST(TKCurrencyEditText, OutsideTextThatDoesNotReadIsRefused) {
  EditFixture f;
  f.Reset(3.5);
  // Each text fails for its own reason: no number at all, separators of another layout, an open
  // parenthesis and an exponent. Refusing means that both the text and the amount stay as they
  // were.
  for (const char* text : {"garbage", "1.234,56", "(4.00", "$1e5"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(f.edit.SetWindowText(text));
    EXPECT_EQ(f.Text(), "$3.50");
    EXPECT_DOUBLE_EQ(f.Value(), 3.5);
  }
  EXPECT_TRUE(f.edit.SetWindowText("7.5-"));
  // A trailing minus is understood when read, but the amount is shown in the control's own
  // negative layout.
  EXPECT_EQ(f.Text(), "($7.50)");
  EXPECT_DOUBLE_EQ(f.Value(), -7.5);
  EXPECT_TRUE(f.codes.empty()) << "a program's text change is not announced";
}

TEST(TKCurrencyEditText, ValuesAreRoundedToTheDigitsInForce) {
  CurrencyFormat three(false);
  three.m_DecimalDigits = 3;
  EditFixture f(three);
  f.edit.SetValue(1.23456);
  EXPECT_EQ(f.Text(), "$1.235");
  EXPECT_DOUBLE_EQ(f.Value(), 1.235);
  f.edit.SetValue(std::nan(""));
  // NaN is ignored and the previous amount stays.
  EXPECT_DOUBLE_EQ(f.Value(), 1.235);
  // Back to two digits: the shown amount is the one kept.
  f.edit.SetFormat(CurrencyFormat(false));
  // The kept amount is 1.235, already rounded from 1.23456, and it rounds again to 1.24. Had the
  // original value been kept, $1.23 would show here.
  EXPECT_EQ(f.Text(), "$1.24");
  EXPECT_DOUBLE_EQ(f.Value(), 1.24);
  // Without decimals there is no separator, and typing one puts the caret past the last digit.
  CurrencyFormat none(false);
  none.m_DecimalDigits = 0;
  f.edit.SetFormat(none);
  EXPECT_EQ(f.Text(), "$1");
  f.Keys("<HOME><R>.");
  // In "$1" index 2 is the end of the text, so the 5 typed next is appended and makes 15.
  EXPECT_EQ(f.edit.GetCaretPos(), 2);
  f.Keys("5");
  EXPECT_EQ(f.Text(), "$15");
  f.edit.SetFormat(CurrencyFormat(false));
  // An amount below what the digits show is a zero, shown and kept without sign.
  for (double tiny : {-0.004, -0.0049}) {
    f.Reset(tiny);
    EXPECT_EQ(f.Text(), "$0.00") << tiny;
    // This comparison also holds for a negative zero. The $0.05 after the next digit is what
    // proves that no hidden sign was left.
    EXPECT_EQ(f.Value(), 0.0);
    // The digits typed next make a positive amount.
    f.Keys("<END>5");
    EXPECT_EQ(f.Text(), "$0.05");
    EXPECT_DOUBLE_EQ(f.Value(), 0.05);
  }
  // A zero made negative reads as zero.
  f.Reset(0);
  f.Keys("<END>-");
  EXPECT_EQ(f.Text(), "($0.00)");
  // The display keeps the parentheses, but the amount must not be a negative zero, which only
  // signbit can tell from 0.
  EXPECT_EQ(std::signbit(f.Value()), false);
}

TEST(TKCurrencyEditNotify, ChangeNotificationsComeInOrder) {
  EditFixture f;
  f.Reset(1);
  // Reset has cleared the list, so leaving and coming back give the first two codes. The 5 and the
  // backspace then add an update and a change each, in that order, and the last focus change ends
  // the list.
  f.after->setFocus();
  f.edit.setFocus();
  f.Keys("<END>5");
  f.Keys("<BS>");
  f.Keys("<HOME>x");  // nothing changes: nothing to announce
  f.after->setFocus();
  using E = TKCurrencyEdit;
  EXPECT_EQ(f.codes, (std::vector<UINT>{E::EN_KILLFOCUS, E::EN_SETFOCUS, E::EN_UPDATE, E::EN_CHANGE, E::EN_UPDATE,
                                        E::EN_CHANGE, E::EN_KILLFOCUS}));
}

TEST(TKCurrencyEditMouse, ClicksPlaceTheCaretOrSelectTheNumber) {
  EditFixture f;
  f.Reset(1234.5);  // $1,234.50
  const int y = f.edit.ClientRectInWidget().top() + f.edit.TextTop() + 5;
  // CharPosX counts from the client area, so its left edge is added to get the widget coordinates
  // that QTest expects. The height y lies a few pixels inside the line of text.
  auto at = [&](int index) { return QPoint(f.edit.ClientRectInWidget().left() + f.edit.CharPosX(index), y); };
  int s = 0, e = 0;
  // Between two digits: the caret goes there.
  QTest::mouseClick(&f.edit, Qt::LeftButton, {}, at(4));
  f.edit.SendMessage(TKCurrencyEdit::EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  // A start of -1 means that nothing is selected.
  EXPECT_EQ(s, -1);
  EXPECT_EQ(f.edit.GetCaretPos(), 4);
  // On the symbol, outside the number: all of it.
  QTest::mouseClick(&f.edit, Qt::LeftButton, {}, at(0));
  // Without pointers the message returns the range packed into one number, and -1 stands for the
  // whole text.
  EXPECT_EQ(f.edit.SendMessage(TKCurrencyEdit::EM_GETSEL), -1);
  f.edit.SendMessage(TKCurrencyEdit::EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, -1);
  // A drag selects.
  QTest::mousePress(&f.edit, Qt::LeftButton, {}, at(3));
  QTest::mouseMove(&f.edit, at(6));
  QTest::mouseRelease(&f.edit, Qt::LeftButton, {}, at(6));
  // The start is in the low half and the end in the high half. Indexes 3 to 6 of $1,234.50 cover
  // "234".
  EXPECT_EQ(f.edit.SendMessage(TKCurrencyEdit::EM_GETSEL), LRESULT(MAKELONG(3, 6)));
  EXPECT_EQ(TKWnd::GetCapture(), nullptr);
}

TEST(TKCurrencyEditCalculator, GermanResultArrivesAsTheRightAmount) {
  HALD_REQUIRE_LOCALE("de_DE.UTF-8");
  EditFixture f(GermanFormat());
  f.Reset(12.5);
  ASSERT_EQ(f.Text(), QString::fromUtf8("12,50 €"));
  f.Keys("<END>");
  QTest::keyClick(&f.edit, Qt::Key_F4);
  TKPopupCalculator* calc = f.edit.GetCalculator();
  ASSERT_NE(calc, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calc->hasFocus(); }, 5000));
  // The calculator takes over the amount and the decimal comma, but neither the euro sign nor the
  // trailing zero.
  EXPECT_EQ(calc->GetDisplayText(), "12,5");
  QTest::keyClicks(calc, "*2+0,25");
  QTest::keyClick(calc, Qt::Key_Return);
  f.Settle();
  EXPECT_EQ(f.edit.GetCalculator(), nullptr);
  // 12,5 * 2 + 0,25 is 25,25. If the comma were misread on the way back, the amount would be
  // refused or far too large.
  EXPECT_EQ(f.Text(), QString::fromUtf8("25,25 €"));
  EXPECT_DOUBLE_EQ(f.Value(), 25.25);
  // The result is the user's change: announced, and undone with Ctrl+Z.
  EXPECT_EQ(std::count(f.codes.begin(), f.codes.end(), TKCurrencyEdit::EN_CHANGE), 1);
  f.edit.setFocus();
  f.Keys("<C-Z>");
  EXPECT_DOUBLE_EQ(f.Value(), 12.5);

  // Alt+Down opens it too; Escape leaves the amount.
  QTest::keyClick(&f.edit, Qt::Key_Down, Qt::AltModifier);
  // The first pop-up is gone, so the pointer must be fetched again after each opening.
  calc = f.edit.GetCalculator();
  ASSERT_NE(calc, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calc->hasFocus(); }, 5000));
  QTest::keyClicks(calc, "99");
  QTest::keyClick(calc, Qt::Key_Escape);
  f.Settle();
  EXPECT_DOUBLE_EQ(f.Value(), 12.5);

  // F2 needs a button picture; a read-only amount gets no calculator and has no button to hit.
  f.edit.setFocus();
  QTest::keyClick(&f.edit, Qt::Key_F2);
  EXPECT_EQ(f.edit.GetCalculator(), nullptr);
  QImage picture(7, 4, QImage::Format_RGB32);
  picture.fill(Qt::black);
  f.edit.SetButtonBitmap(picture);
  QTest::keyClick(&f.edit, Qt::Key_F2);
  calc = f.edit.GetCalculator();
  ASSERT_NE(calc, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calc->hasFocus(); }, 5000));
  QTest::keyClick(calc, Qt::Key_Escape);
  f.Settle();
  // The button rectangle is relative to the parent's client area, while the hit test takes screen
  // coordinates.
  const QPoint button = f.edit.ParentClientToScreen(f.edit.GetButtonRect().center());
  EXPECT_TRUE(f.edit.HitTestButton(button, FALSE));
  f.edit.SetReadOnly(TRUE);
  // The same point hit the button a moment ago, so only the read-only state can make the
  // difference.
  EXPECT_FALSE(f.edit.HitTestButton(button, FALSE));
  QTest::keyClick(&f.edit, Qt::Key_F4);
  EXPECT_EQ(f.edit.GetCalculator(), nullptr);
}

TEST(TKCurrencyEditPictures, Looks) {
  EditFixture f;
  f.Reset(-1234.5);
  // The focus is moved away first, so that the normal look shows neither caret nor selection.
  f.after->setFocus();
  UikitShot(&f.top, "currencyedit_normal");
  f.edit.setFocus();
  UikitShot(&f.top, "currencyedit_selected");
  f.Keys("<END><L><L><S-L><S-L>");
  UikitShot(&f.top, "currencyedit_partly_selected");
  f.after->setFocus();
  f.edit.SetReadOnly(TRUE);
  UikitShot(&f.top, "currencyedit_readonly");
  f.edit.SetReadOnly(FALSE);
  f.edit.setEnabled(false);
  UikitShot(&f.top, "currencyedit_disabled");
  f.edit.setEnabled(true);

  CurrencyFormat lined(false);
  lined.m_bDecimalLine = true;
  lined.m_DecimalDigits = 3;
  lined.m_DecimalLineColor = RGB(255, 0, 0);
  lined.m_NegativeFormat = 1;
  f.edit.SetFormat(lined);
  UikitShot(&f.top, "currencyedit_decimal_line");

  // The pop-up open under the edit, drawn into one picture with the dialog.
  f.edit.SetFormat(CurrencyFormat(false));
  f.edit.setFocus();
  QTest::keyClick(&f.edit, Qt::Key_F4);
  TKPopupCalculator* calc = f.edit.GetCalculator();
  ASSERT_NE(calc, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calc->hasFocus(); }, 5000));
  QTest::keyClicks(calc, "*2");
  const QRect dialog = f.top.frameGeometry();
  const QRect popup = calc->frameGeometry();
  // Both rectangles are in screen coordinates, and their union is the size of the picture.
  // Subtracting its top left corner turns a screen position into a position in the picture.
  const QRect all = dialog.united(popup);
  QImage picture(all.size(), QImage::Format_RGB32);
  // The union has areas that neither window covers, and a new QImage is not initialised, so it is
  // filled first.
  picture.fill(Qt::darkCyan);
  {
    // The pop-up is drawn second, so it lies over the dialog where they overlap. The block ends
    // the painter before the picture is saved.
    QPainter p(&picture);
    p.drawPixmap(dialog.topLeft() - all.topLeft(), f.top.grab());
    p.drawPixmap(popup.topLeft() - all.topLeft(), calc->grab());
  }
  ASSERT_TRUE(picture.save(UikitShotPath("currencyedit_calculator")));
  // Escape closes the pop-up, and Settle carries out its deletion while the edit that owns it
  // still exists.
  QTest::keyClick(calc, Qt::Key_Escape);
  f.Settle();
}

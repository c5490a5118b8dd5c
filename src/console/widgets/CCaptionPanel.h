#pragma once
// The task pane's boxes: a captioned box that collapses to its caption when the caption is
// clicked (CCaptionPanel), the details box with a picture, a bold title and a wrapped text
// (CPageBanner), the box of task links (CTaskLinkGroup with CTaskLinkButton), and the panel
// that stacks the boxes 15 pixels apart on a blue gradient (CTaskStackPanel).
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <vector>

class CNSFlexPropertyPage;

namespace taskpane {
inline const QColor kCaptionText(33, 93, 198);
inline const QColor kHotLink(66, 142, 255);
inline const QColor kBody(214, 223, 247);
inline const QColor kPanelTop(122, 161, 230);
inline const QColor kPanelBottom(99, 117, 214);
inline const QColor kHyperlink(0, 0, 255);
}  // namespace taskpane

class CCaptionPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CCaptionPanel(QWidget* parent = nullptr);
  // A visible child of `parent` with the caption as its text.
  bool Create(const QString& caption, const QRect& rect, QWidget* parent);

  virtual int GetHeight() const;
  // Takes the height the box wants (over the animation time when there is one).
  void ResizeToContent();

  bool IsCollapsed() const { return m_collapsed; }
  void SetCollapsed(bool collapsed) { m_collapsed = collapsed; }
  void SetAnimationTime(int ms) { m_animationMs = ms; }
  void SetCaptionBitmaps(int expanded, int collapsed);
  void SetCaptionHeight(int h) { m_captionHeight = h; }
  int CaptionHeight() const { return m_captionHeight; }
  void SetTextOffset(int x, int y) { m_textX = x; m_textY = y; }
  void SetCaptionColour(const QColor& c) { m_captionColour = c; }

 protected:
  void DrawCaption(class QPainter& p) const;
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  bool m_collapsed = false;
  int m_animationMs = 0;
  int m_expandedBitmap = 149;
  int m_collapsedBitmap = 177;
  int m_captionHeight = 24;
  int m_textX = 12;
  int m_textY = 4;
  QColor m_captionColour{33, 93, 198};
};

class CPageBanner : public CCaptionPanel {
  Q_OBJECT

 public:
  explicit CPageBanner(QWidget* parent = nullptr);
  // A picture by resource id; 0 removes it.
  void SetBitmap(int id);
  void SetTitleAndText(const QString& title, const QString& text);
  QString Title() const { return m_title; }
  QString Text() const { return m_text; }
  int GetHeight() const override;
  // Where the title starts (the picture, when there is one, is above it).
  int TitleTop() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString m_title;
  QString m_text;
  QPixmap m_bitmap;
};

class CTaskLinkButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CTaskLinkButton(int height, QWidget* parent = nullptr);
  // The icon by resource id (0: none); the text starts right of it. The property "textLeft"
  // tells picture checks where the text starts.
  void SetIcon(int id);
  int IconId() const { return m_iconId; }
  int TextLeft() const { return m_iconId ? kIconRoom : 0; }
  static constexpr int kIconRoom = 20;
  int GetHeight() const { return m_height; }
  void SetCommand(int id) { m_command = id; }
  int Command() const { return m_command; }
  bool IsHot() const { return m_hot; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  int m_iconId = 0;
  int m_height;
  int m_command = 0;
  bool m_hot = false;
};

class CTaskLinkGroup : public CCaptionPanel {
  Q_OBJECT

 public:
  explicit CTaskLinkGroup(QWidget* parent = nullptr);
  ~CTaskLinkGroup() override;
  void ClearLinks();
  CTaskLinkButton* AddLink(int commandId, int iconId, const QString& text);
  void ShowLinks();
  int GetHeight() const override;
  // The page whose commands the links run.
  void SetOwner(CNSFlexPropertyPage* owner) { m_owner = owner; }
  void SetFirstLinkTop(int top);
  const std::vector<CTaskLinkButton*>& Links() const { return m_links; }

 signals:
  void linkCommand(int id);

 private:
  void OnLink(int id);

  std::vector<CTaskLinkButton*> m_links;
  int m_firstLinkTop;
  int m_nextLinkTop;
  QPointer<CNSFlexPropertyPage> m_owner;
};

class CTaskStackPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CTaskStackPanel(QWidget* parent = nullptr);
  // A panel inside a scroll area of `parent` that carries the control id `id` and takes `rect`:
  // boxes taller than the room scroll instead of going out of sight.
  static CTaskStackPanel* CreateScrolling(QWidget* parent, int id, const QRect& rect);
  void AddChild(CCaptionPanel* box);
  const std::vector<CCaptionPanel*>& Children() const { return m_children; }
  // Puts the boxes' links, top to bottom, after `before` in the Tab order; returns the last
  // widget of the chain.
  QWidget* ChainTabOrder(QWidget* before) const;
 public slots:
  void Relayout();

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // In a scroll area: as wide as its room and as tall as its boxes need, at least the room.
  void FitToHost();

  std::vector<CCaptionPanel*> m_children;
};

// An underlined text that opens itself (a web address) when clicked.
class CHyperlinkStatic : public QWidget {
  Q_OBJECT

 public:
  explicit CHyperlinkStatic(const QString& text = QString(), QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return m_text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QString m_text;
};

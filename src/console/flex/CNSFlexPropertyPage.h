#pragma once
// A property page whose controls grow with it. The page is drawn at its base (template) size by
// its constructor; the controls it registers with AddConstraint follow every later resize.
#include <QIcon>
#include <QObject>
#include <QWidget>
#include <memory>

#include "console/CommandRouting.h"
#include "console/flex/CNSFlexLayout.h"

class CHaldconDoc;

class CNSFlexPropertyPage : public QWidget {
  Q_OBJECT

 public:
  // `templateId` names the page; `caption` is its tab text; `baseSize` the size its controls are
  // placed for.
  CNSFlexPropertyPage(int templateId, const QString& caption, QSize baseSize, QWidget* parent = nullptr);
  ~CNSFlexPropertyPage() override;

  int TemplateId() const { return m_templateId; }
  QString Caption() const { return m_caption; }
  void SetCaption(const QString& caption) { m_caption = caption; }
  // The tab icon by resource id (0: none).
  void SetIconId(int id) { m_iconId = id; }
  int IconId() const { return m_iconId; }

  void AddConstraint(unsigned controlId, const CNSFlexHorzConstraint& h, const CNSFlexVertConstraint& v);
  CNSFlexLayout& Layout() { return *m_layout; }
  // The size the controls are placed for, so that a sheet makes room for the whole page.
  QSize sizeHint() const override { return m_layout->BaseSize(); }
  // For a page laid out with a Qt layout: grows the base size to what the layout needs at least,
  // wrapped texts included, so that the sheet never clips the page. A sheet does this for each
  // of its pages before it takes its size. With a width, the page is laid out that wide (at
  // least its designed width) instead, so that its wrapped texts take fewer lines.
  void GrowToLayout(int width = 0);

  // The document the page shows, or null.
  CHaldconDoc* GetDocument() const { return m_document; }
  void SetDocument(CHaldconDoc* doc) { m_document = doc; }
  virtual void OnDocumentUpdate(QObject* sender, quintptr hint, quintptr item);

  // The page's own commands; RouteOwnCommand offers a command to them only.
  CommandMap& Commands() { return m_commands; }
  const CommandMap* OwnCommands() const { return &m_commands; }

  // Reads the controls into the page's data (save) or the other way; false keeps the page open.
  virtual bool UpdateData(bool save);
  // Writes the page's data; only pages that were shown are asked.
  virtual bool OnApply() { return true; }
  virtual void OnCancel() {}
  // The page's first showing (its dialog initialisation); later showings call OnSetActive.
  virtual void OnInitDialog();
  virtual bool OnSetActive() { return true; }
  bool WasShown() const { return m_shown; }
  bool IsModified() const { return m_modified; }
  void SetModified(bool modified = true);

 signals:
  void modifiedChanged(bool modified);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  int m_templateId;
  QSize m_designSize;
  QString m_caption;
  int m_iconId = 0;
  std::unique_ptr<CNSFlexLayout> m_layout;
  CHaldconDoc* m_document = nullptr;
  CommandMap m_commands;
  bool m_shown = false;
  bool m_modified = false;
};

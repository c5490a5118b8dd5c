#pragma once
// Document templates and the finder that picks among them. A template names the classes of a kind
// of document, its frame and its view, the resource id its frames are loaded with, and its file-type
// name. The application's templates are one list for the process (none set: no application).
// The menu bar asks the finder for the resource id of a frame; the rest picks the template that fits
// a document, view and frame best, or looks templates up by file-type name.
#include <QString>
#include <vector>

#include "uikit/wnd/TKWnd.h"

struct TKDocTemplate {
  UINT m_nIDResource = 0;
  const TKRuntimeClass* m_pDocClass = nullptr;
  const TKRuntimeClass* m_pFrameClass = nullptr;
  const TKRuntimeClass* m_pViewClass = nullptr;
  QString m_strFileTypeName;  // the registry file-type name
};

// What documents and frames tell the finder about themselves.
class TKDocTemplateOwner {
 public:
  virtual ~TKDocTemplateOwner() = default;
  virtual TKDocTemplate* GetDocTemplate() const = 0;
};
class TKLoadedFrame {
 public:
  virtual ~TKLoadedFrame() = default;
  virtual UINT GetFrameResourceID() const = 0;  // the id the frame was loaded with
};

// The application's templates, in the order added; null: there is no application.
void TKSetApplicationTemplates(std::vector<TKDocTemplate*>* templates);
std::vector<TKDocTemplate*>* TKGetApplicationTemplates();

class TKDocTemplateFinder {
 public:
  using List = std::vector<TKDocTemplate*>;
  virtual ~TKDocTemplateFinder() = default;

  // Position among the application's templates of the same file-type name, from 0; -1 without an
  // application or when the template is not among them.
  virtual int IndexAmongSameType(const TKDocTemplate* templ, const QString& typeName);
  // The n-th template (from 0; -1 the first) of that file-type name, or null.
  virtual TKDocTemplate* FindByType(const QString& typeName, int n);
  // The template that fits best; null when any of the three is missing.
  virtual TKDocTemplate* Choose(const TKObject* document, const TKObject* view,
                                const TKObject* frame);
  // 0 without a frame (or for a frame that does not say).
  virtual UINT FrameResourceID(const TKObject* frame);
  virtual BOOL Collect(List& list);
  virtual BOOL KeepViewAndFrame(List& list, const TKObject* view, const TKObject* frame);
  virtual BOOL KeepResourceID(List& list, const TKObject* frame);
  virtual BOOL KeepDocument(List& list, const TKObject* document);
  // TRUE with null for none, with the element for one; FALSE for more.
  virtual BOOL Unique(const List& list, TKDocTemplate*& out);
  virtual const TKRuntimeClass* FrameClass(const TKDocTemplate* templ, BOOL none);
};

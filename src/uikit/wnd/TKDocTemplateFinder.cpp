/*
 * Picks one document template from the application's list by narrowing a working copy. Choose
 * collects the whole list, filters it by view and frame class, then resource id, then document
 * class, and stops once Unique finds at most one candidate left. The two lookups by file-type name
 * walk the shared list directly and count just the templates of that name. Without a list, these
 * calls answer null or -1.
 */
#include "uikit/wnd/TKDocTemplateFinder.h"

#include <algorithm>

namespace {
std::vector<TKDocTemplate*>* g_templates = nullptr;

template <typename Pred>
void KeepIf(TKDocTemplateFinder::List& list, Pred keep) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](TKDocTemplate* t) { return !keep(t); }),
             list.end());
}
}  // namespace

// Keeps the pointer and copies nothing, so the vector must live as long as it is set; later
// changes to it are seen by the next lookup.
void TKSetApplicationTemplates(std::vector<TKDocTemplate*>* templates) { g_templates = templates; }
std::vector<TKDocTemplate*>* TKGetApplicationTemplates() { return g_templates; }

int TKDocTemplateFinder::IndexAmongSameType(const TKDocTemplate* templ, const QString& typeName) {
  if (!g_templates) return -1;
  int index = 0;
  for (TKDocTemplate* t : *g_templates) {
    if (t->m_strFileTypeName != typeName) continue;
    if (t == templ) return index;
    ++index;
  }
  return -1;
}

TKDocTemplate* TKDocTemplateFinder::FindByType(const QString& typeName, int n) {
  if (!g_templates) return nullptr;
  int index = 0;
  for (TKDocTemplate* t : *g_templates) {
    if (t->m_strFileTypeName != typeName) continue;
    // With the types A, B, A, asking for A with n = 1 passes B uncounted and returns the third
    // template; n = 2 runs off the end and gives null.
    if (n == -1 || index == n) return t;
    ++index;
  }
  return nullptr;
}

TKDocTemplate* TKDocTemplateFinder::Choose(const TKObject* document, const TKObject* view,
                                           const TKObject* frame) {
  if (!document || !view || !frame) return nullptr;
  List list;
  TKDocTemplate* found = nullptr;
  Collect(list);
  // A lone template is returned here before any class is compared; an empty list also ends here,
  // with null.
  if (Unique(list, found)) return found;
  KeepViewAndFrame(list, view, frame);
  // A filter may remove every candidate. Unique then succeeds with null, and Choose does not go
  // back to the wider list.
  if (Unique(list, found)) return found;
  KeepResourceID(list, frame);
  if (Unique(list, found)) return found;
  KeepDocument(list, document);
  if (Unique(list, found)) return found;
  auto* owner = dynamic_cast<const TKDocTemplateOwner*>(document);
  TKDocTemplate* own = owner ? owner->GetDocTemplate() : nullptr;
  if (own && std::find(list.begin(), list.end(), own) != list.end()) return own;
  // Unique has just refused the list, so at least two entries remain and front() is valid. The
  // filters keep the order, so this is the earliest in the application's list.
  return list.front();
}

UINT TKDocTemplateFinder::FrameResourceID(const TKObject* frame) {
  auto* loaded = dynamic_cast<const TKLoadedFrame*>(frame);
  return loaded ? loaded->GetFrameResourceID() : 0;
}

BOOL TKDocTemplateFinder::Collect(List& list) {
  if (!g_templates) return FALSE;
  list.insert(list.end(), g_templates->begin(), g_templates->end());
  return TRUE;
}

BOOL TKDocTemplateFinder::KeepViewAndFrame(List& list, const TKObject* view, const TKObject* frame) {
  if (!view || !frame) return FALSE;
  KeepIf(list, [&](TKDocTemplate* t) {
    return t->m_pViewClass == view->GetRuntimeClass() &&
           FrameClass(t, FALSE) == frame->GetRuntimeClass();
  });
  return TRUE;
}

BOOL TKDocTemplateFinder::KeepResourceID(List& list, const TKObject* frame) {
  if (!frame) return FALSE;
  const UINT id = FrameResourceID(frame);
  // A frame that does not tell its id counts as 0, so just the templates with id 0 stay.
  KeepIf(list, [&](TKDocTemplate* t) { return t->m_nIDResource == id; });
  return TRUE;
}

BOOL TKDocTemplateFinder::KeepDocument(List& list, const TKObject* document) {
  if (!document) return FALSE;
  KeepIf(list, [&](TKDocTemplate* t) { return t->m_pDocClass == document->GetRuntimeClass(); });
  return TRUE;
}

BOOL TKDocTemplateFinder::Unique(const List& list, TKDocTemplate*& out) {
  if (list.size() > 1) return FALSE;
  out = list.empty() ? nullptr : list.front();
  return TRUE;
}

const TKRuntimeClass* TKDocTemplateFinder::FrameClass(const TKDocTemplate* templ, BOOL none) {
  return (none || !templ) ? nullptr : templ->m_pFrameClass;
}

/*
 * Looks a command up in one map, or in several maps in order, where the first that takes it ends
 * the search.
 */
#include "console/CommandRouting.h"

bool CommandMap::Dispatch(int id) const {
  auto it = m_entries.find(id);
  // An entry made by OnUpdate alone has no handler, so the command passes on to the next map.
  if (it == m_entries.end() || !it->second.handler) return false;
  it->second.handler();
  return true;
}

bool CommandMap::Update(int id, CmdUI& ui) const {
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return false;
  if (it->second.updater) {
    it->second.updater(ui);
    return true;
  }
  if (!it->second.handler) return false;
  ui.enabled = true;
  return true;
}

bool CommandRoute::Dispatch(int id) const {
  for (const CommandMap* map : m_maps)
    if (map && map->Dispatch(id)) return true;
  return false;
}

bool CommandRoute::Update(int id, CmdUI& ui) const {
  ui = CmdUI();
  for (const CommandMap* map : m_maps)
    if (map && map->Update(id, ui)) return true;
  ui = CmdUI();
  return false;
}

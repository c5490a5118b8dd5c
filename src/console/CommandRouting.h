#pragma once
// Commands by id, as the console's windows pass them on: each window keeps a map from command
// ids to a handler and an optional update handler, and a route offers a command to several maps
// in order until one takes it. Update handlers decide whether a menu item or button is enabled
// and checked; a command with a handler but no update handler is enabled, one that no map on
// the route knows is disabled.
#include <functional>
#include <map>
#include <vector>

struct CmdUI {
  bool enabled = false;
  bool checked = false;
};

class CommandMap {
 public:
  using Handler = std::function<void()>;
  using Updater = std::function<void(CmdUI&)>;

  void On(int id, Handler handler) { m_entries[id].handler = std::move(handler); }
  void OnUpdate(int id, Updater updater) { m_entries[id].updater = std::move(updater); }
  // Runs the command's handler; false when this map has none for it.
  bool Dispatch(int id) const;
  // Fills `ui` from the update handler (or enables a command that has only a handler); false
  // when this map knows neither for the id.
  bool Update(int id, CmdUI& ui) const;

 private:
  struct Entry {
    Handler handler;
    Updater updater;
  };
  std::map<int, Entry> m_entries;
};

// Maps in the order they are offered a command; null maps are passed over.
class CommandRoute {
 public:
  explicit CommandRoute(std::vector<const CommandMap*> maps) : m_maps(std::move(maps)) {}
  bool Dispatch(int id) const;
  // Fills `ui` from the first map that knows the id; false (ui disabled) when none does.
  bool Update(int id, CmdUI& ui) const;

 private:
  std::vector<const CommandMap*> m_maps;
};

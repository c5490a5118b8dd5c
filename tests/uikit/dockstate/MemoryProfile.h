/*
 * Building one installs it as the profile backend and keeps the backend it replaces; destroying it
 * puts that one back. While it lives, profile reads and writes land in a public map from section
 * name to entries in write order, which tests may also copy and reset whole.
 */
#pragma once
// A profile kept in memory in place of the registry, for tests that load layouts many times.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "uikit/bars/TKProfile.h"

class MemoryProfile : public TKProfileBackend {
 public:
  struct Value {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  using Section = std::vector<std::pair<std::string, Value>>;

  MemoryProfile() { m_previous = TKSetProfileBackend(this); }
  // Two of these must end in the reverse order of their making, or the wrong backend is left
  // installed.
  ~MemoryProfile() override { TKSetProfileBackend(m_previous); }

  bool Read(const std::string& section, const std::string& entry, std::uint32_t type,
            std::vector<std::uint8_t>& data) override {
    const Value* v = Find(section, entry);
    // A value stored under another type counts as missing, and `data` keeps what it held.
    if (!v || v->type != type) return false;
    data = v->data;
    return true;
  }
  bool Write(const std::string& section, const std::string& entry, std::uint32_t type,
             const std::vector<std::uint8_t>& data) override {
    // Indexing the map makes the section when it is new.
    Section& s = sections[section];
    // An entry written again keeps its place in the list; only a new name goes to the end.
    for (auto& [name, value] : s)
      if (name == entry) {
        value = {type, data};
        return true;
      }
    s.push_back({entry, {type, data}});
    return true;
  }
  bool SectionExists(const std::string& section) override { return sections.count(section) != 0; }
  bool DeleteSection(const std::string& section) override { return sections.erase(section) != 0; }
  bool DeleteEntry(const std::string& section, const std::string& entry) override {
    auto it = sections.find(section);
    if (it == sections.end()) return false;
    auto& s = it->second;
    const auto before = s.size();
    s.erase(std::remove_if(s.begin(), s.end(), [&entry](const auto& e) { return e.first == entry; }), s.end());
    // The section stays even when its last entry is gone, so SectionExists still finds it.
    return s.size() != before;
  }

  std::map<std::string, Section> sections;

 private:
  // The pointer leads into the stored list and holds only until that section is changed.
  const Value* Find(const std::string& section, const std::string& entry) const {
    auto it = sections.find(section);
    if (it == sections.end()) return nullptr;
    for (const auto& [name, value] : it->second)
      if (name == entry) return &value;
    return nullptr;
  }
  TKProfileBackend* m_previous = nullptr;
};

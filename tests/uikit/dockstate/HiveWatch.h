#pragma once
// The profile file's events in the user hive's folder: whole files put in place (written to a
// temporary file and renamed over the old one) and files opened, by file name.
#include <QString>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

class HiveWatch {
 public:
  explicit HiveWatch(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(m_fd, folder.toLocal8Bit().constData(), IN_MOVED_TO | IN_OPEN);
  }
  ~HiveWatch() { close(m_fd); }
  // Events since the last call: (renamed into place, opened) for `file`.
  std::pair<int, int> Take(const std::string& file) {
    int placed = 0, opened = 0;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len && file == e->name) {
          placed += (e->mask & IN_MOVED_TO) != 0;
          opened += (e->mask & IN_OPEN) != 0;
        }
        p += sizeof(inotify_event) + e->len;
      }
    return {placed, opened};
  }

 private:
  int m_fd;
};

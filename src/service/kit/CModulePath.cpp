#include "service/kit/CModulePath.h"

#include <climits>
#include <unistd.h>

namespace {
CString OwnProgramPath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? CString(buf, static_cast<std::size_t>(n)) : CString();
}
}  // namespace

CModulePath::CModulePath(const char* path) {
  // Paths are kept whole: a path cut at a fixed length would name another folder.
  m_path = path && *path ? CString(path) : OwnProgramPath();
  std::size_t slash = m_path.find_last_of('/');
  std::size_t nameStart = slash == CString::npos ? 0 : slash + 1;
  m_dir = m_path.substr(0, nameStart);
  CString file = m_path.substr(nameStart);
  std::size_t dot = file.find_last_of('.');
  m_name = dot == CString::npos ? file : file.substr(0, dot);
  m_ext = dot == CString::npos ? CString() : file.substr(dot);
  m_folder = m_drive + m_dir;
}

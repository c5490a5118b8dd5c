#pragma once
// A program path taken apart: drive (always empty here), folder, name and extension, and the folder
// text (drive and folder, ending in a slash).
#include "service/kit/KitTypes.h"

class CModulePath {
 public:
  // With no path or an empty one, the running program's own full path.
  explicit CModulePath(const char* path = nullptr);

  const CString& GetPath() const { return m_path; }
  const CString& GetDrive() const { return m_drive; }
  const CString& GetDir() const { return m_dir; }
  const CString& GetName() const { return m_name; }
  const CString& GetExt() const { return m_ext; }
  const CString& GetFolder() const { return m_folder; }

 private:
  CString m_path;
  CString m_drive;
  CString m_dir;
  CString m_name;
  CString m_ext;
  CString m_folder;
};

/*
 * Opens an optional debug library at run time and passes formatted messages on to it. Load chooses
 * the file, LoadFrom opens it and looks up the entry points, and the static Print and
 * PrintSysError use the pointers held by Instance. A null pointer means the entry point is absent,
 * so printing before a load or after an unload does nothing. The pointers have no lock, so loading
 * and unloading must not overlap with printing on another thread.
 */
#include "service/kit/CQuorlog.h"

#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>

#include "service/kit/CModulePath.h"
#include "service/kit/ServiceFolder.h"

namespace {

// Looks a name up in the library itself. dlsym also searches the library's dependencies, and the C
// library exports its own vdprintf and dprintf with other signatures: a symbol counts only when it
// lies inside the loaded library.
void* ResolveOwn(void* handle, const char* name) {
  void* sym = dlsym(handle, name);
  if (!sym) return nullptr;
  Dl_info info{};
  struct link_map* symMap = nullptr;
  // Gives the link map of the object that really contains the symbol, to be compared with the map
  // of the library itself.
  if (!dladdr1(sym, &info, reinterpret_cast<void**>(&symMap), RTLD_DL_LINKMAP) || !symMap) return nullptr;
  struct link_map* libMap = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &libMap) != 0 || !libMap) return nullptr;
  return symMap == libMap ? sym : nullptr;
}

}  // namespace

CQuorlog::CQuorlog() = default;

CQuorlog::~CQuorlog() { Unload(); }

CQuorlog& CQuorlog::Instance() {
  static CQuorlog instance;
  return instance;
}

void CQuorlog::Clear() {
  m_hModule = m_pInitDbgUtils = m_pDprintf = m_pSendQAMessage = m_pVdprintf = m_pVdprintfSysError = m_pLdprintf =
      m_pSetLogFilename = nullptr;
}

int CQuorlog::Load() {
  std::string candidates[] = {GetServiceFolder(ServiceFileKind::Data), CModulePath().GetFolder()};
  std::string tried;
  for (std::string folder : candidates) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are gone by now, so "/opt/x/" and "/opt/x" count as one folder and are
    // tried once.
    if (folder.empty() || folder == tried) continue;
    tried = folder;
    std::string path = folder + "/" + kLibraryName;
    // The first folder that has the file decides: if that file fails to load, the other folder is
    // not tried.
    if (access(path.c_str(), F_OK) == 0) return LoadFrom(path.c_str());
  }
  return 0;
}

int CQuorlog::LoadFrom(const char* path) {
  if (m_hModule) Unload();
  Clear();
  // RTLD_NOW makes an unresolved function show up here as a failed load and not at a later call;
  // RTLD_LOCAL keeps the library's names out of other libraries' lookups.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return 0;
  m_hModule = handle;
  m_pInitDbgUtils = ResolveOwn(handle, "InitDbgUtils");
  m_pDprintf = ResolveOwn(handle, "dprintf");
  m_pSendQAMessage = ResolveOwn(handle, "SendQAMessage");
  m_pVdprintf = ResolveOwn(handle, "vdprintf");
  m_pVdprintfSysError = ResolveOwn(handle, "vdprintfSysError");
  m_pLdprintf = ResolveOwn(handle, "ldprintf");
  m_pSetLogFilename = ResolveOwn(handle, "SetLogFilename");
  // The result is 0, yet the library stays loaded and Print still works if vdprintf was found.
  if (!m_pInitDbgUtils) return 0;
  try {
    return reinterpret_cast<InitDbgUtilsFn>(m_pInitDbgUtils)(0, 16);
  } catch (...) {
    // No pointer into the library may be left once it is closed.
    Clear();
    dlclose(handle);
    throw;
  }
}

void* CQuorlog::GetEntryPoint(const char* name) const {
  const std::string n = name ? name : "";
  if (n == "InitDbgUtils") return m_pInitDbgUtils;
  if (n == "dprintf") return m_pDprintf;
  if (n == "SendQAMessage") return m_pSendQAMessage;
  if (n == "vdprintf") return m_pVdprintf;
  if (n == "vdprintfSysError") return m_pVdprintfSysError;
  if (n == "ldprintf") return m_pLdprintf;
  if (n == "SetLogFilename") return m_pSetLogFilename;
  return nullptr;
}

void CQuorlog::Unload() {
  if (!m_hModule) return;
  // These messages need the library's own vdprintf, so they must come before Clear.
  Print("CQuorlog::~CQuorlog(): QUORLOG.DLL not unloaded.");
  Print("CQuorlog::~CQuorlog(): FreeLibrary potentially being called in context of DllMain PROCESS_DETACH.");
  Print("CQuorlog::~CQuorlog(): Other libraries may be prematurely unloaded on Windows 95 platform.");
  void* handle = m_hModule;
  Clear();
  dlclose(handle);
}

void CQuorlog::Print(const char* format, ...) {
  CQuorlog& self = Instance();
  if (!self.m_pVdprintf || !format) return;
  va_list args;
  va_start(args, format);
  reinterpret_cast<VdprintfFn>(self.m_pVdprintf)(format, args);
  va_end(args);
}

void CQuorlog::PrintSysError(DWORD error, const char* format, ...) {
  CQuorlog& self = Instance();
  if (!self.m_pVdprintfSysError || !format) return;
  va_list args;
  va_start(args, format);
  reinterpret_cast<VdprintfSysErrorFn>(self.m_pVdprintfSysError)(error, format, args);
  va_end(args);
}

#pragma once
// The optional outside debug library. It is looked for as "libquorlog.so" in the service folder and
// then in the program's own folder. The program loads it once its settings have placed the service
// folder, before the service's main routine, and it is released at exit. A missing library, or a
// missing entry point in it, silently drops what would go there.
#include <cstdarg>

#include "service/kit/KitTypes.h"

class CQuorlog {
 public:
  using InitDbgUtilsFn = int (*)(int, int);
  using VdprintfFn = void (*)(const char* format, va_list args);
  using VdprintfSysErrorFn = void (*)(DWORD error, const char* format, va_list args);

  static constexpr const char* kLibraryName = "libquorlog.so";

  CQuorlog();
  ~CQuorlog();

  // The one process-wide object.
  static CQuorlog& Instance();

  // Loads the library when it is present; the result of its initialisation, else 0.
  int Load();
  // Loads the library from one file (Load tries each place it may lie in).
  int LoadFrom(const char* path);
  void Unload();
  bool IsLoaded() const { return m_hModule != nullptr; }
  // The resolved address of one of the seven entry points, or null.
  void* GetEntryPoint(const char* name) const;

  static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void PrintSysError(DWORD error, const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Clear();

  void* m_hModule = nullptr;
  void* m_pInitDbgUtils = nullptr;
  void* m_pDprintf = nullptr;
  void* m_pSendQAMessage = nullptr;
  void* m_pVdprintf = nullptr;
  void* m_pVdprintfSysError = nullptr;
  void* m_pLdprintf = nullptr;
  void* m_pSetLogFilename = nullptr;
};

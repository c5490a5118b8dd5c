#pragma once
// What the console's data caches (groups, users, printers, accounts) share: the data lock around
// every access to the cached records, the load lock that lets one load run at a time, the loaded
// and loading flags, the connect string and the change callback.
//
// Records are shared: the cache and every window list that shows a record hold it, so a record
// that leaves the cache stays valid until the last window lets it go. A record that a posted
// notice names stays valid for the life of the cache, so a window may handle the notice late.
// Loads and saves rewrite shared records in place under the data lock: a window reads or changes
// a record's fields only while it holds LockData().
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "db/CScopedDbLock.h"
#include "db/DataChange.h"
#include "db/EscapeSqlQuote.h"

namespace odbc {
class DbException;
}

// Keys of the caches compare without case, as the names do on the databases.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class CDataCache {
 public:
  CDataCache() = default;
  virtual ~CDataCache() = default;
  CDataCache(const CDataCache&) = delete;
  CDataCache& operator=(const CDataCache&) = delete;

  bool SetDataSource(const std::string& connect);
  // The context is kept for the owner; the callback is called with (code, item, post) only.
  bool SetChangeCallback(DataChangeCallback callback, void* context);
  // False while a load runs, else whether the last load succeeded.
  bool IsLoaded() const { return !m_bLoading && m_bLoaded; }
  bool IsLoading() const { return m_bLoading; }
  // The data lock, for reading or changing the fields of shared records. A load holds it from
  // start to end, so this waits for a running load.
  [[nodiscard]] std::unique_lock<CCriticalSection> LockData() const {
    return std::unique_lock<CCriticalSection>(m_csData);
  }
  // The data lock when it is free now (owns_lock() says), for a window that must not wait.
  [[nodiscard]] std::unique_lock<CCriticalSection> TryLockData() const {
    return std::unique_lock<CCriticalSection>(m_csData, std::try_to_lock);
  }
  // The database's own words for the last routine of this cache that failed ("" when the last
  // load or save went through), for the message a window shows.
  std::string LastError() const;

 protected:
  void Notify(std::uint32_t code, std::uintptr_t item, bool post) const;
  template <class T>
  void Notify(std::uint32_t code, const T* record, bool post) const {
    Notify(code, reinterpret_cast<std::uintptr_t>(record), post);
  }
  std::string ConnectString() const;
  // Keeps the failure's text for LastError(); the routine then answers false.
  void KeepError(const char* where, const odbc::DbException& e);
  void KeepError(const std::string& text);
  void ClearError();
  static std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

  // Sets the loading flag for one load and clears it on every way out.
  class LoadingScope {
   public:
    explicit LoadingScope(CDataCache& c) : c_(c) { c_.m_bLoading = true; }
    ~LoadingScope() { c_.m_bLoading = false; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

   private:
    CDataCache& c_;
  };

  CCriticalSection* m_pSync = nullptr;  // an outer lock for the database routines; none here
  mutable CCriticalSection m_csData;
  CCriticalSection m_csLoad;
  std::atomic<bool> m_bLoaded{false};
  std::atomic<bool> m_bLoading{false};
  std::string m_strConnect;
  DataChangeCallback m_pCallback = nullptr;
  void* m_pContext = nullptr;

 private:
  mutable std::mutex m_errorLock;  // not the data lock: a window asks while a load runs
  std::string m_lastError;
};

// A second load gives up after this long instead of waiting for the running one.
inline constexpr long kCacheLoadTryMs = 1;

#pragma once
// An in-memory spooler with one printer, a private service folder for the debug log and a private
// machine registry: the surroundings the printer and job classes run in during tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler/MemorySpooler.h"
#include "service/kit/ServiceFolder.h"
#include "support/TestUtil.h"

namespace printertest {

inline const char* const kPrinter = "Office Laser";

// Counts the calls that reach the spooler, to show where none may.
class CountingSpooler : public platform::spooler::MemorySpooler {
 public:
  using MemorySpooler::MemorySpooler;
  platform::DWORD OpenPrinter(const std::string& name, platform::DWORD access, platform::spooler::HANDLE* out) override {
    ++opens;
    return MemorySpooler::OpenPrinter(name, access, out);
  }
  platform::DWORD GetJob(platform::spooler::HANDLE h, platform::DWORD id, platform::spooler::JobInfo2& out) override {
    ++getJobs;
    std::function<void(platform::DWORD)> hook;
    {
      std::lock_guard l(hookLock_);
      hook = getJobHook_;
    }
    if (hook) hook(id);
    return MemorySpooler::GetJob(h, id, out);
  }
  platform::DWORD WaitForChange(platform::spooler::CHANGE_HANDLE c, platform::DWORD timeoutMs) override {
    {
      std::lock_guard l(hookLock_);
      waitTimes_.push_back(std::chrono::steady_clock::now());
    }
    ++waits;
    return MemorySpooler::WaitForChange(c, timeoutMs);
  }
  std::vector<std::chrono::steady_clock::time_point> WaitTimes() {
    std::lock_guard l(hookLock_);
    return waitTimes_;
  }
  // Runs on the caller's thread at each GetJob, before the spooler answers: a test lines up what
  // other parts do while someone asks the spooler about a job.
  void SetGetJobHook(std::function<void(platform::DWORD)> hook) {
    std::lock_guard l(hookLock_);
    getJobHook_ = std::move(hook);
  }
  std::atomic<int> opens{0}, getJobs{0}, waits{0};

 private:
  std::mutex hookLock_;
  std::function<void(platform::DWORD)> getJobHook_;
  std::vector<std::chrono::steady_clock::time_point> waitTimes_;
};

// Polls until `done` holds or the deadline passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SpoolerFixture : public ::testing::Test {
 protected:
  SpoolerFixture() {
    std::filesystem::create_directories(dir_.path() / "spool");
    std::filesystem::create_directories(dir_.path() / "log");
    spooler_ = std::make_shared<CountingSpooler>((dir_.path() / "spool").string());
    platform::spooler::PrinterInfo2 p;
    p.printerName = kPrinter;
    p.shareName = "laser1";
    p.attributes = platform::spooler::PRINTER_ATTRIBUTE_LOCAL | platform::spooler::PRINTER_ATTRIBUTE_SHARED;
    spooler_->AddPrinter(p);
    platform::spooler::SetBackend(spooler_);
    SetServiceFolder((dir_.path() / "log").string());
    setenv("HALD_REGISTRY_MACHINE_DIR", dir_.file("registry").c_str(), 1);
  }
  ~SpoolerFixture() override {
    platform::spooler::SetBackend(nullptr);
    SetServiceFolder("");
    unsetenv("HALD_REGISTRY_MACHINE_DIR");
  }

  std::string SpoolFolder() const { return (dir_.path() / "spool").string() + "/"; }

  // Everything the debug log received so far.
  std::string Log() const {
    std::string all;
    for (auto& entry : std::filesystem::directory_iterator(dir_.path() / "log")) {
      if (entry.path().filename().string().rfind("haldsvc_", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  }

  // The control calls made so far as "op id=result" texts.
  std::vector<std::string> Journal() const {
    std::vector<std::string> out;
    for (auto& e : spooler_->Journal())
      out.push_back(e.op + " " + std::to_string(e.jobId) + "=" + std::to_string(e.result));
    return out;
  }
  static std::string Entry(const std::string& op, platform::DWORD id, platform::DWORD result = 0) {
    return op + " " + std::to_string(id) + "=" + std::to_string(result);
  }

  testutil::TempDir dir_;
  std::shared_ptr<CountingSpooler> spooler_;
};

}  // namespace printertest

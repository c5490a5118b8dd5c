#pragma once
// The network directory as the system's code asks it: the computer's name, the domain (LAN group)
// a computer belongs to, and a domain's controllers. On Linux there is no domain unless one is
// configured; tests install a fake.
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Server type bits of a directory entry, as the system's code tests them.
constexpr unsigned kSvTypeDomainCtrl = 0x00000008;
constexpr unsigned kSvTypeDomainBakCtrl = 0x00000010;

struct ServerEntry {
  std::string name;  // as the directory gives it (with or without leading "\\")
  unsigned type = 0;
};

class Directory {
 public:
  virtual ~Directory() = default;
  // This computer's name (gethostname, up to the first dot).
  virtual std::string ComputerName() = 0;
  // The LAN group (domain or workgroup) of `computer`; false when it cannot be asked.
  virtual bool WorkstationLanGroup(const std::string& computer, std::string& group) = 0;
  // Servers of `domain` whose type has any of `typeMask`; false when the query fails.
  virtual bool EnumServers(const std::string& domain, unsigned typeMask, std::vector<ServerEntry>& out) = 0;
  // The domain controller's name; false when none is known.
  virtual bool GetDcName(const std::string& domain, std::string& name) = 0;
};

// Configuration of the real directory: a domain with its controllers, or none (the default).
struct DirectoryConfig {
  std::string domain;                   // empty: this host is in "WORKGROUP"
  std::string primaryController;        // names without "\\"
  std::vector<std::string> backupControllers;
};

// The real directory over gethostname (and the configuration above).
std::shared_ptr<Directory> MakeSystemDirectory(DirectoryConfig config = {});

// The directory the process uses; the system one until SetDirectory replaces it.
std::shared_ptr<Directory> GetDirectory();
void SetDirectory(std::shared_ptr<Directory> directory);

}  // namespace platform

#pragma once
// What the job handler's decisions need of the client-request service: sending a job's request
// to its owner's client agent. The job stays paused until the reply (or the paused-job clean-up)
// decides it. Implemented by the peer pipe server; decisions hold a pointer that may be null (no
// client service: the request is not sent and the job stays paused).
#include "Include/Job.h"
#include "service/kit/KitTypes.h"

class CJobTrapHandler;
class CProjectSet;

class IClientRequestService {
 public:
  virtual ~IClientRequestService() = default;
  virtual void RequestClientAction(CJobTrapHandler& handler, int jobLogId, long clientAction, CJob& job,
                                   CProjectSet& accounts, const char* balance, const char* newBalance, int timeout,
                                   int printerType) = 0;
};

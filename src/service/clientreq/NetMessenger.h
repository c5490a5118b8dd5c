#pragma once
// The network messenger of this system: an administrator may name a program that passes a message
// on to a user's workstation (for example through a chat or notification service). It runs
// without a shell, with the host, the user and the text as its last three arguments, and is
// killed when it takes longer than the time-out. Without a program nothing is sent.
#include <string>
#include <vector>

#include "service/kit/KitTypes.h"

// 0 when the program ran and exited with 0; 2 when no program is configured or it cannot be
// started; 1460 when it ran out of time; 31 when it failed.
DWORD NetMessageBufferSend(const std::vector<std::string>& command, const CString& host, const CString& user,
                           const CString& text, DWORD timeoutMs);

#pragma once
// The parts the service program runs with: the CUPS spooler back end, the update receiver and the
// printer monitor manager with a job handler per watched printer.
#include <memory>

#include "service/host/ServiceParts.h"

std::unique_ptr<IServiceParts> MakeProgramServiceParts();

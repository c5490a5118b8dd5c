/*
 * Supplies a parts object whose hooks do nothing and report no problems.
 */
#include "service/host/ServiceParts.h"

std::unique_ptr<IServiceParts> MakeServiceParts() { return std::make_unique<IServiceParts>(); }

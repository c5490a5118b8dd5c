#include "engine/PclEscape.h"

#include "engine/Frame.h"

namespace tallwick::pcl {

void ReportLonelyEscape() { Debug("Plinq.dll!GetTotalPageCount_PCL: Lonely ESC!\n"); }

}  // namespace tallwick::pcl

#pragma once
// The task pane widgets live with the caption panel.
#include "console/widgets/CCaptionPanel.h"

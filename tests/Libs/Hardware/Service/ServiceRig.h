/* What the service tests share beyond the board-link rig. */
#pragma once

#include "Libs/wCom/wComDevice.h"

#include <string>
#include <vector>

extern wComDevice *g_ServiceRigCloud;          /* what VaruRori_GetCloudDevice answers */
extern std::vector<std::string> g_PanelInputs; /* "rotary <n>", "down", "up" */

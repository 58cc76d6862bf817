// Everything the windows build with: texts and units, docked panels, the builders and the standard dialogs.
#pragma once

#include "gui/kit/uDock.h"
#include "gui/kit/uUIBuilders.h"
#include "gui/kit/uUIDialogs.h"
#include "gui/kit/uUIUnits.h"

#include "core/base/uVersion.h"

std::string AppVersionTitle()
{
    return std::string(" v") + APP_VERSION;
}

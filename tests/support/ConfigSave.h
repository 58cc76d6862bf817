// Saving the settings in a test: the error text, "" when the file was written (ASSERT_EQ(SaveError(c), "")).
#pragma once

#include "core/config/uAppConfig.h"

#include <string>

inline std::string SaveError(TAppConfig& AConfig)
{
    std::string error;
    if (!AConfig.Save(error) && error.empty())
        error = "Save failed without saying why";
    return error;
}

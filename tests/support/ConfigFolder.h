// A GoogleTest fixture for the settings file: every test gets its own settings folder and a fresh resolution of
// the settings path.
#pragma once

#include "core/config/uAppConfig.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GConfigDirOverride = FDir.Path();
        ConfigFilePathReset();
    }
    void TearDown() override
    {
        GConfigDirOverride.clear();
        ConfigFilePathReset();
    }
    std::string SettingsFile() const { return FDir.File("pellmar.json"); }

    TTempFolder FDir;
};

#include "core/base/uFileUtil.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The build tree keeps the data files beside the program; an installed program finds them under share/orvanel.
TEST(DataFiles, BesideTheProgramElseInTheInstalledShareFolder)
{
    TTempFolder prefix;
    std::filesystem::create_directories(prefix.File("bin"));
    std::filesystem::create_directories(prefix.File("share/orvanel"));
    const std::string bin = prefix.File("bin");

    EXPECT_EQ(DataFilePath("policy.md", bin), prefix.File("share/orvanel/policy.md")) << "named even when missing";
    prefix.Write("share/orvanel/policy.md", "installed");
    EXPECT_EQ(DataFilePath("policy.md", bin), prefix.File("share/orvanel/policy.md"));
    prefix.Write("bin/policy.md", "built");
    EXPECT_EQ(DataFilePath("policy.md", bin), prefix.File("bin/policy.md"));
}

// The settings never go beside an installed program (its share/orvanel is there), only beside one in a build tree.
TEST(DataFiles, InstalledProgramDirIsTheBinOfAPrefixWithShareOrvanel)
{
    TTempFolder prefix;
    std::filesystem::create_directories(prefix.File("bin"));
    EXPECT_FALSE(IsInstalledProgramDir(prefix.File("bin")));
    std::filesystem::create_directories(prefix.File("share"));
    prefix.Write("share/orvanel", "a file, not the data folder");
    EXPECT_FALSE(IsInstalledProgramDir(prefix.File("bin")));
    std::filesystem::remove(prefix.File("share/orvanel"));
    std::filesystem::create_directories(prefix.File("share/orvanel"));
    EXPECT_TRUE(IsInstalledProgramDir(prefix.File("bin")));
    EXPECT_FALSE(IsInstalledProgramDir(""));
}

} // namespace

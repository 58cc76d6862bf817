/*
 * Gives each test a fresh uniquely named folder under the system temporary folder and removes it
 * with its contents in the destructor. Write and Read move whole files by name through File.
 */
#include "TempFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

TTempFolder::TTempFolder()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanel-test-XXXXXX").string();
    // Throws instead of returning, so every constructed object owns a real folder.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TTempFolder::~TTempFolder()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    std::filesystem::remove_all(FPath, ec);
}

void TTempFolder::Write(const std::string& AName, const std::string& AData) const
{
    std::ofstream out(File(AName), std::ios::binary);
    out << AData;
}

std::string TTempFolder::Read(const std::string& AName) const
{
    std::ifstream in(File(AName), std::ios::binary);
    std::ostringstream ss;
    // A missing file yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

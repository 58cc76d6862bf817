// A fresh folder under the system's temporary folder, removed with everything in it at the end of the test.
#pragma once

#include <string>

class TTempFolder
{
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    // Path of a name inside the folder.
    std::string File(const std::string& AName) const { return FPath + "/" + AName; }
    void Write(const std::string& AName, const std::string& AData) const;
    std::string Read(const std::string& AName) const;

private:
    std::string FPath;
};

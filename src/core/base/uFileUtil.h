// Small file-system helpers shared by the modules that write files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The folder holding the running program file, without a trailing slash ("" if unknown).
std::string ProgramDir();
// Where a data file the program ships (the privacy policy, the icon) is: beside the program in the build tree,
// else in share/orvanel of the prefix the program is installed under (AProgramDir's parent). The path under
// share/orvanel is returned when neither exists, so a message can name where it was looked for.
std::string DataFilePath(const std::string& AName, const std::string& AProgramDir = ProgramDir());
// True when AProgramDir is the bin folder of an installation (its prefix holds share/orvanel): a folder every user
// shares, such as /usr/bin, where nothing of one user's belongs.
bool IsInstalledProgramDir(const std::string& AProgramDir = ProgramDir());

// The system's temporary folder ($TMPDIR, else /tmp), without a trailing slash.
std::string TempDir();

// Joins a folder and a name with exactly one slash between them.
std::string PathJoin(std::string_view ADir, std::string_view AName);

bool FileExists(const std::string& APath);

// Reads a whole file. False with the system's message in AError when it cannot be opened or read.
[[nodiscard]] bool ReadFileBytes(const std::string& APath, std::string& AData, std::string& AError);
// Reads the open descriptor AFd to its end, appending to AData (room for ASizeHint bytes is made first). False
// with errno set when a read fails; AData then holds what was read so far.
[[nodiscard]] bool ReadAllFrom(int AFd, std::string& AData, size_t ASizeHint = 0);

// Replaces APath with AData through a temporary file in the same folder that is flushed, given AMode
// and renamed over the target, so readers see the old or the new content, never a partial one.
// False with a message naming the file and the cause; the old file is then untouched.
[[nodiscard]] bool WriteFileAtomic(const std::string& APath, std::string_view AData, unsigned AMode,
                                   std::string& AError);

// Creates a folder and its missing parents (new folders get AMode). True when it exists afterwards.
[[nodiscard]] bool MakeDirs(const std::string& APath, unsigned AMode);

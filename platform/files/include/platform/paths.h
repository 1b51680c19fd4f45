// Where the suite keeps its files, and how Windows path texts map onto them.
#pragma once

#include <string>

namespace platform {

// The suite directory (the original's Windows directory): $TKV_HOME, else
// $XDG_CONFIG_HOME/tkv, else ~/.config/tkv. Created on first use; when it holds no
// setup file yet, the files of the data directory that it lacks are copied in.
std::string SuiteDirectory();

// The default setup file and sample tables: $TKV_DATA_DIR, else share/tkv of the tree the
// calling library or program lies in (an installed tree's share/tkv beside its lib/ and bin/,
// the build tree's share/tkv, which the build fills from the source tree's data/).
std::string DataDirectory();

// Where the suite's programs are: $TKV_INSTALL_DIR, else the bin/ folder beside the folder of
// the library (or program) that carries this code, as in an installed tree (lib/ and bin/) and
// in the build tree (each library one folder below its top, every program in its bin/), else
// the folder of the running program. Every program the suite starts by a relative name is
// looked for there.
std::string InstallDirectory();

// A path text from a setup file or a Windows default, as a Linux path:
// every '\' reads as '/', and a drive prefix ("c:\", "d:") or a leading ".\"
// stands for the suite directory. Anything else is returned with only the
// separators changed.
std::string TranslatePath(const std::string& path);

// True when the text names a file without any folder part.
bool IsBareName(const std::string& path);

}  // namespace platform

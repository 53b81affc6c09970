// The file version of a driver's DLL, read from its version resource as Explorer shows it and as
// hosts write it to their logs.
#pragma once

#include <string>

// "major.minor.build.revision" from the file's fixed version information; empty when the file
// has no version resource or cannot be read.
std::string readFileVersion(const std::string& path);

// The version for a listing: the read version, or "(no version resource)".
std::string fileVersionText(const std::string& path);

// The whole run: banner, argument handling, the walk and its summary.
#pragma once

#include <string>

constexpr long Version = 20070819;

// Runs the tool on the process's argument text and returns the exit status:
// 1 when a path was given that is no directory, otherwise 0.
int Run();

// True when path names an existing directory ("." always does; "D:" asks
// for the drive's root). Never fails and reports nothing.
bool IsDirectory(const std::string& path);

#pragma once

#include <string>
#include <vector>

// Runs a program found in the system's folders (/usr/bin, /bin, /usr/sbin,
// /sbin, as Korvane finds its commands), no shell between, with its standard output
// read to the end into `output` where one is given, in `environment` (this
// process's own where none is given); its exit status, or -1.
int RunReading(std::vector<std::string> args, char** environment = nullptr,
               std::string* output = nullptr);

// Runs `script` with bash, its output thrown away: the fixtures' set-up.
int RunShell(const std::string& script);

// Where a program lies in the system's folders; a path is kept as it is.
std::string SystemProgram(const std::string& name);

#pragma once

#include <string>
#include <vector>

// Runs a program found on PATH, no shell between, with its standard output
// read to the end into `output` where one is given, in `environment` (this
// process's own where none is given); its exit status, or -1.
int RunReading(std::vector<std::string> args, char** environment = nullptr,
               std::string* output = nullptr);

// Runs `script` with bash, its output thrown away: the fixtures' set-up.
int RunShell(const std::string& script);

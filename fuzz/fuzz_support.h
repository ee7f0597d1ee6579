#pragma once

#include <QString>

#include <chrono>
#include <filesystem>

// Aborts, so that libFuzzer keeps the input, when one input takes more than
// a second of the process's own CPU time: far beyond what any single path,
// pattern or map may cost, and blind to waits (a flush, a loaded machine).
class SlowInputGuard {
  public:
    SlowInputGuard();
    ~SlowInputGuard();

  private:
    double start_;
};

// Aborts with `what` when a property of the code under test does not hold.
void Check(bool ok, const char* what);

// A fresh folder under the system's temporary folder, for this process.
std::filesystem::path FuzzFolder(const char* name);

// Fuzz input as text: bytes taken as UTF-8, as file names are.
QString InputText(const uint8_t* data, size_t size);

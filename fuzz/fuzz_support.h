#pragma once

#include <QString>

#include <chrono>
#include <filesystem>

// Aborts, so that libFuzzer keeps the input, when one input takes longer than
// the 50 ms that any single path, pattern or map may cost.
class SlowInputGuard {
  public:
    SlowInputGuard() : start_(std::chrono::steady_clock::now()) {}
    ~SlowInputGuard();

  private:
    std::chrono::steady_clock::time_point start_;
};

// Aborts with `what` when a property of the code under test does not hold.
void Check(bool ok, const char* what);

// A fresh folder under the system's temporary folder, for this process.
std::filesystem::path FuzzFolder(const char* name);

// Fuzz input as text: bytes taken as UTF-8, as file names are.
QString InputText(const uint8_t* data, size_t size);

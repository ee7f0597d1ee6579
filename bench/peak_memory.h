#pragma once

struct BenchFixtures;

// The most memory the process held above what it held before, while a file
// list listed the folder of `count` files under "*" and was laid out: the
// kept entries, the list's model and the view together, per entry. Needs
// the QApplication.
double PeakBytesPerEntry(const BenchFixtures& fixtures, int count);

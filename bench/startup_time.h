#pragma once

#include "interleaved.h"

#include <QByteArray>

#include <filesystem>

// Korvane's window and the plain window of the same controls, each started
// on the X server `display` in `folder` with the drive map `map`, timed to
// their first paint, alternating, `rounds` times after one warm-up round. A
// program that paints nothing gives no time.
Pair StartupPair(const std::filesystem::path& folder, const std::filesystem::path& map, int rounds,
                 const QByteArray& display);

#pragma once

#include "interleaved.h"

#include <QByteArray>

struct BenchFixtures;

// Korvane and a bare Qt window that lists the same folder once, each started
// on the X server `display` in the folder of `count` files, timed to their
// first paint, alternating. A program that paints nothing gives no time.
Pair StartupPair(const BenchFixtures& fixtures, int count, const QByteArray& display);

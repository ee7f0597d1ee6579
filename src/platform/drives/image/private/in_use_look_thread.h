#pragma once

// The name of the thread on which a raw image's look at every process's
// descriptors runs, beside a replacement's first reads. Short enough for the
// kernel's 15 bytes.
inline constexpr char kInUseLookThreadName[] = "korvane-in-use";

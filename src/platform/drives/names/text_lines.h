#pragma once

#include <algorithm>
#include <string_view>

// Calls `visit` with each line of `text` without its "\n"; a last line that
// no "\n" ends is a line too.
template <typename Visit> void ForEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}

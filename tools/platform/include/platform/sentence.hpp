// The end of a sentence made from the system's own text.
#pragma once

#include <string>

namespace platform {

// `text` with a full stop at its end, unless it already ends in a mark that
// ends a sentence in its script: the system's texts end in "。" in Japanese
// and Chinese, for one, and a period after it would be one too many.
std::string with_full_stop(std::string text);

}  // namespace platform

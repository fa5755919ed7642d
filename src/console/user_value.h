#pragma once

#include <string>
#include <string_view>

namespace zrk::console {

// `format` filled with `value`: its "{}" (or, in a format written with printf verbs, its
// "%s"/"%v") receives the value. A format without a place for it gets the value appended.
std::string fillUserValue(std::string_view format, std::string_view value);

}  // namespace zrk::console

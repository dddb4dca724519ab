#pragma once
// The launcher's own lines on its standard streams. Each call writes its whole text at once
// under one lock per stream, so a line never interleaves with the compositor's echoed ones.
#include <string_view>

namespace velmora::launch {

void to_stdout(std::string_view text);
void to_stderr(std::string_view text);
// "velmora: {text}\n" on standard error.
void warn(std::string_view text);

}  // namespace velmora::launch

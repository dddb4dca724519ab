#pragma once
// The desktop's colour scheme, as pages set it and as the compositor tells it back.
namespace velmora::protocol {

enum class Theme { Dark, Light };

}  // namespace velmora::protocol

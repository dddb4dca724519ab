#pragma once
// The listener sets of desktop happenings are the system bridge's.
#include "velmora/host/system/fanout.hpp"

namespace velmora::compositor {

template <class T>
using Fanout = host::Fanout<T>;

}  // namespace velmora::compositor

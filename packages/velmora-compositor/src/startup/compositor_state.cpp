/*
 * Defaults the compositor's destructor here, after the headers for casting, frames, file indexing,
 * locking, outputs and theme turnover, so any of those types the compositor holds are complete
 * where their destruction is compiled.
 */
#include "velmora/compositor/startup/compositor_state.hpp"

#include "velmora/compositor/casting/casting.hpp"
#include "velmora/compositor/engine/frames.hpp"
#include "velmora/compositor/file_indexing/file_indexing.hpp"
#include "velmora/compositor/lock/blanking.hpp"
#include "velmora/compositor/lock/lock.hpp"
#include "velmora/compositor/lock/sleep_inhibitor.hpp"
#include "velmora/compositor/outputs/outputs.hpp"
#include "velmora/compositor/outputs/pnp_ids.hpp"
#include "velmora/compositor/outputs/screens.hpp"
#include "velmora/host/theme_turnover.hpp"

namespace velmora::compositor {

VelmoraCompositor::~VelmoraCompositor() = default;

}  // namespace velmora::compositor

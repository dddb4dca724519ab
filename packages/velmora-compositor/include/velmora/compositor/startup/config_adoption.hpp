#pragma once
// Taking up a reloaded configuration in the running desktop, on the event loop: a failed
// reload changes nothing; a good one is stored first, then only what changed is taken up.
#include "velmora/compositor/loop/channel.hpp"
#include "velmora/compositor/loop/event_loop.hpp"
#include "velmora/compositor/startup/restatement.hpp"
#include "velmora/config/config.hpp"
#include "velmora/host/appearances.hpp"

namespace velmora::compositor {

struct VelmoraCompositor;

using Reload = Result<config::Config, config::ConfigError>;

// The appearance records of the dark and the light scheme that a theme asks for.
host::Appearances configured_appearances(const config::ThemeConfig& theme);

// The handler of the reload channel; it never removes its source.
Handled adopt_a_reloaded_config(VelmoraCompositor& state, ChannelEvent<Reload> item);

}  // namespace velmora::compositor

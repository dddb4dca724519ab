#pragma once
// What the framework keeps for the remote-desktop and input-capture portals: their sessions
// by handle, as far as clipboard notices and display changes reach them, and the zones.
#include "velmora/compositor/portals/input_capture_sessions.hpp"
#include "velmora/compositor/portals/remote_desktop_sessions.hpp"

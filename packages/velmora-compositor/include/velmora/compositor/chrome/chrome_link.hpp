#pragma once
// The chrome link as the rest of the compositor reaches it: the shared hub and the socket.
#include "velmora/compositor/chrome/chrome_connection.hpp"
#include "velmora/compositor/chrome/chrome_hub.hpp"
#include "velmora/compositor/requests/client_request.hpp"

#pragma once
// Who the portal's user is, as services that need a user name see it.
#include <string>

namespace velmora::compositor::portals::account {

// The login name of the real user id's passwd entry; "unknown" (logged at warn level) when
// there is none.
std::string login_name();

}  // namespace velmora::compositor::portals::account

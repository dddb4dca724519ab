#pragma once
// The saved screen-cast grants behind the ScreenCast portal's keeper.
#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/compositor/portals/screencast.hpp"
#include "velmora/guarded.hpp"
#include "velmora/host/portals/cast_grants.hpp"

namespace velmora::compositor::portals::screencast {

// The grants of this compositor: read from the file, or empty with no file when there is none
// or it is unreadable (warned about; the file is then left alone for the run).
std::shared_ptr<Guarded<host::cast_grants::Grants>> load_grants(const std::optional<std::filesystem::path>& file);

Keeper keeping(std::shared_ptr<Guarded<host::cast_grants::Grants>> grants);

}  // namespace velmora::compositor::portals::screencast

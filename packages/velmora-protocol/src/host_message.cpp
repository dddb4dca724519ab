#include "velmora/protocol/host_message_json.hpp"

#include <utility>

#include "velmora/protocol/portal_request.hpp"

namespace velmora::protocol {

VELMORA_VARIANT_MEMBERS_DEFAULT(HostMessage);
bool HostMessage::operator==(const HostMessage&) const = default;

HostMessage::HostMessage(Welcome message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Modifiers message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppAppeared message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppTitled message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppDesktopId message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppResized message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(PopupPlaced message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppMinSize message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppMaxSize message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppClosed message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppCursor message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppPresented message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppSuspended message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppTransientFor message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppAnchored message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppUrgent message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(AppInhibitsShortcuts message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Displays message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Keymap message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Extensions message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(FocusChanged message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(FocusRequested message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(FoundFiles message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Clipboard message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Theme message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Idle message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Locked message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(WindowsTheme message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Appearance message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Tray message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(Notifications message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(ShellConfig message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(SystemReply message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(SystemEvent message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(SystemEnd message) : host::Alternatives(std::move(message)) {}
HostMessage::HostMessage(PortalRequests message) : host::Alternatives(std::move(message)) {}

}  // namespace velmora::protocol

VELMORA_JSON_INSTANTIATE(velmora::protocol::HostMessage);

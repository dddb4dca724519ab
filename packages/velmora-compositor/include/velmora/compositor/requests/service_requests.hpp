#pragma once
// What the shell asks of the desktop's services: tray items, notifications, and answers to
// portal dialogs and global shortcuts.
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/startup/compositor_state.hpp"

namespace velmora::compositor {

void carry_out_service_request(VelmoraCompositor& state, client_request::ActivateTrayItem request);
void carry_out_service_request(VelmoraCompositor& state, client_request::DismissNotifications request);
void carry_out_service_request(VelmoraCompositor& state, client_request::InvokeNotificationAction request);
void carry_out_service_request(VelmoraCompositor& state, client_request::ReplyToNotification request);
void carry_out_service_request(VelmoraCompositor& state, client_request::AnswerPortalRequest request);

}  // namespace velmora::compositor

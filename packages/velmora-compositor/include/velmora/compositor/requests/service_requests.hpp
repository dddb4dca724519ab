#pragma once
// What the shell asks of the desktop's services: tray items, notifications, and answers to
// portal dialogs and global shortcuts.

namespace velmora::compositor {

struct VelmoraCompositor;

namespace client_request {
struct ActivateTrayItem;
struct AnswerPortalRequest;
struct DismissNotifications;
struct InvokeNotificationAction;
struct ReplyToNotification;
}  // namespace client_request

void carry_out_service_request(VelmoraCompositor& state, client_request::ActivateTrayItem request);
void carry_out_service_request(VelmoraCompositor& state, client_request::DismissNotifications request);
void carry_out_service_request(VelmoraCompositor& state, client_request::InvokeNotificationAction request);
void carry_out_service_request(VelmoraCompositor& state, client_request::ReplyToNotification request);
void carry_out_service_request(VelmoraCompositor& state, client_request::AnswerPortalRequest request);

}  // namespace velmora::compositor

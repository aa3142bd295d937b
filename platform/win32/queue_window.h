#pragma once
// What the Win32 socket calls need of the message queue's hidden window.
#include "platform/handles.h"

namespace platform {

// Ends the registration for window messages that a socket accepted from a
// watched listener took over with it; nothing for any other socket. After
// it the socket's mode can be changed.
void QueueUnwatchAccepted(SocketHandle s);

}  // namespace platform

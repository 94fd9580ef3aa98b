#pragma once

#include <string>

#include "Platform/ComService/ComServiceExport.h"

namespace Vorn {

class ComService;
class ComSessionOption;

// Gives the listener under (type, address), added with AddListener, the option its accepted
// sessions take: for TCP a ComNetTcpSessionOption (no-delay, keep-alive, socket buffer sizes, and
// the base's receive buffer size), for TLS a ComNetTlsSessionOption (the same, and the server's
// certificate). The listener copies the option, so it may go once the call has returned; the
// settings hold for connections accepted from then on, also after a StopListen and a new Start.
// Call it from the control thread, like AddListener.
//
// 0; 104 for a null service or option, or an option the
// listener cannot use (every transport but TCP and TLS takes none); 1 when there is no such
// listener.
VORN_COMSERVICE_API int SetListenerSessionOption(ComService* service, int type,
                                                 const std::wstring& address,
                                                 ComSessionOption* option);

}  // namespace Vorn

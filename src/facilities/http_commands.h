#pragma once
// Bus rows of the HTTP client: http.open, http.send, http.read, http.cancel.
// Bodies and chunks travel as standard base64; headers as [[name, value], ...].

#include <functional>
#include <string>

#include "bus/command.h"
#include "facilities/http_client.h"

namespace ostrel::facilities {

// Called on the event loop with the window of each opened request, so that the window's page can
// end what it opened (HttpClient::cancel_owner) when it reloads, navigates or goes.
using WatchOwner = std::function<void(const std::string& window_label)>;

// `client` outlives the table. Each request is owned by the window that opened it.
void register_http_commands(bus::CommandTable& table, HttpClient& client,
                            WatchOwner watch_owner = {});

}  // namespace ostrel::facilities

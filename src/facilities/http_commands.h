#pragma once
// Bus rows of the HTTP client: http.open, http.send, http.read, http.cancel.
// Bodies and chunks travel as standard base64; headers as [[name, value], ...].

#include "bus/command.h"
#include "facilities/http_client.h"

namespace ostrel::facilities {

// `client` outlives the table.
void register_http_commands(bus::CommandTable& table, HttpClient& client);

}  // namespace ostrel::facilities

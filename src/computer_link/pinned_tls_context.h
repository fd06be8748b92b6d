// The pinned configuration as an Asio TLS context, for the files that build TLS streams (the
// link's websocket, the HTTPS client). Kept apart from pinned_tls_client.h so that its users do
// not parse Asio's TLS headers.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "computer_link/pinned_tls_client.h"

namespace tessarix::computer_link {

// Shares the configuration's OpenSSL context (one more reference, released with the Asio
// context), so every stream made from it runs the pinned verifier. Do not change verification on
// it: the setting would hold for every user of the configuration.
boost::asio::ssl::context pinned_asio_context(const PinnedTlsConfig& config);

}  // namespace tessarix::computer_link

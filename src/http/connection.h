// One accepted connection, served on its own thread until it closes.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/server.h"

namespace vintor::http::detail {

// An accepted socket with the io_context it belongs to, made before the
// accept so that the socket always goes before its io_context.
struct Accepted {
  std::unique_ptr<boost::asio::io_context> ioc = std::make_unique<boost::asio::io_context>(1);
  boost::asio::ip::tcp::socket socket{*ioc};
};

// Serves requests on the socket until the connection ends. Blocks; uses
// only what it is given, nothing of the listener.
void serveConnection(Accepted& conn, std::shared_ptr<const Handler> handler, Options opt);

}  // namespace vintor::http::detail

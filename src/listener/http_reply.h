// The fixed reply to the empty line that ends a request header: five lines, each ended
// by CR LF, with no empty line after the last one.
#pragma once

#include <string_view>

namespace vornapax::listener {

/// The reply has no end of its own by which a client could tell that it was cut short,
/// so it goes to the system in one write: a stop that shuts the connection down from
/// another thread comes before it (nothing is sent) or after all of it, never between
/// two of its lines.
inline constexpr std::string_view HttpReply =
    "HTTP/1.0 200 OK\r\n"
    "Content-Length: 0\r\n"
    "Host: localhost\r\n"
    "Accept: text/html, */*\r\n"
    "Accept-Encoding: identity\r\n";
static_assert(HttpReply.size() == 104);

}  // namespace vornapax::listener

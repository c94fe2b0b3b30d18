// The fixed reply to the empty line that ends a request header: 104 bytes, written
// one line at a time, with no empty line after the last one.
#pragma once

#include <array>
#include <string_view>

namespace vornapax::listener {

inline constexpr std::array<std::string_view, 5> HttpReplyLines = {
    "HTTP/1.0 200 OK",
    "Content-Length: 0",
    "Host: localhost",
    "Accept: text/html, */*",
    "Accept-Encoding: identity",
};

}  // namespace vornapax::listener

// A socket descriptor owned by one object: moved, never copied, closed once.
#pragma once

#include <string_view>
#include <utility>

namespace vornapax::net {

class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int fd) noexcept : FFd(fd) {}
  ~TSocket() { Close(); }
  TSocket(TSocket&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TSocket& operator=(TSocket&& other) noexcept {
    if (this != &other) {
      Close();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  int Fd() const noexcept { return FFd; }
  bool Valid() const noexcept { return FFd >= 0; }
  void Close() noexcept;

 private:
  int FFd = -1;
};

/// Hands every byte of bytes to the system for the connected socket fd, taking up again
/// after a signal or a partial send. Throws EIdSocketError.
void SendAll(int fd, std::string_view bytes);

/// Makes SIGPIPE harmless for the whole process: a peer that goes away while we write
/// must end that write with an error, never the program.
void IgnoreSigPipe() noexcept;

/// Raises the process's soft limit of open descriptors to its hard limit: each
/// connection holds one, and the usual soft limit of 1024 would stop the listener near
/// a thousand connections. A limit the user lowered (ulimit -n) stays as low.
void RaiseDescriptorLimit() noexcept;

}  // namespace vornapax::net

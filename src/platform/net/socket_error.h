// Socket failures as the program reports them: Windows Sockets error numbers and
// texts, so that a failure box reads "Socket Error # 10061\r\nConnection refused.".
#pragma once

#include <stdexcept>
#include <string>

namespace vornapax::net {

/// A failure of a socket operation, carrying its Windows Sockets error number.
class EIdSocketError : public std::runtime_error {
 public:
  explicit EIdSocketError(int lastError);
  int LastError() const noexcept { return FLastError; }

 private:
  int FLastError;
};

/// A listening socket could not be made, bound or put to listen. A refused privilege
/// (EACCES: a port below 1024 without the capability) says so and how to go on; every
/// other reason, a port in use among them, gives the one text of a port in use.
class EIdCouldNotBindSocket : public std::runtime_error {
 public:
  /// errnoValue: the system's reason, 0 when it is not known.
  explicit EIdCouldNotBindSocket(int errnoValue = 0);
  int Errno() const noexcept { return FErrno; }

 private:
  int FErrno;
};

/// The peer closed the connection while the program waited for data.
class EIdConnClosedGracefully : public std::runtime_error {
 public:
  EIdConnClosedGracefully() : std::runtime_error("Connection Closed Gracefully.") {}
};

/// More bytes than the line limit arrived without a line feed.
class EIdReadLnMaxLineLengthExceeded : public std::runtime_error {
 public:
  EIdReadLnMaxLineLengthExceeded() : std::runtime_error("Max line length exceeded.") {}
};

/// A connect on a client that still holds an open connection.
class EIdAlreadyConnected : public std::runtime_error {
 public:
  EIdAlreadyConnected() : std::runtime_error("Already connected.") {}
};

/// The Windows Sockets number for an errno value (10000 + errno where no better fits).
int WinsockNumberFromErrno(int errnoValue);
/// The Windows Sockets number for a getaddrinfo() result (EAI_*).
int WinsockNumberFromResolver(int gaiResult, int errnoValue);
/// The text for a Windows Sockets number; empty for numbers without a text.
std::string WinsockText(int number);
/// "Socket Error # %d\r\n%s".
std::string SocketErrorMessage(int number);
/// The message of a failed bind for the system's reason (errno).
std::string CouldNotBindMessage(int errnoValue);

}  // namespace vornapax::net

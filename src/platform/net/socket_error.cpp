#include "platform/net/socket_error.h"

#include <cerrno>
#include <netdb.h>
#include <string_view>

namespace vornapax::net {

namespace {

/// No errno leads to this number; it is reached from the resolver or as a fallback.
constexpr int NoErrno = 0;

struct TWinsockRow {
  int Errno;
  int Number;
  std::string_view Text;
};

// The one place where system errors become Windows Sockets numbers and texts. A number
// may appear on several rows (EPIPE and ESHUTDOWN both mean "the sending side is shut");
// every row of a number carries the same text, which the static_assert below keeps so.
constexpr TWinsockRow WinsockTable[] = {
    {EINTR, 10004, "Interrupted function call."},
    {EBADF, 10009, "File handle is not valid."},
    {EACCES, 10013, "Permission denied."},
    // netfilter answers a forbidden connect with EPERM: the same refusal as EACCES.
    {EPERM, 10013, "Permission denied."},
    {EFAULT, 10014, "Bad address."},
    {EINVAL, 10022, "Invalid argument."},
    {EMFILE, 10024, "Too many open files."},
    {EAGAIN, 10035, "Resource temporarily unavailable."},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, 10035, "Resource temporarily unavailable."},
#endif
    {EINPROGRESS, 10036, "Operation now in progress."},
    {EALREADY, 10037, "Operation already in progress."},
    {ENOTSOCK, 10038, "Socket operation on nonsocket."},
    {EDESTADDRREQ, 10039, "Destination address required."},
    {EMSGSIZE, 10040, "Message too long."},
    {EPROTOTYPE, 10041, "Protocol wrong type for socket."},
    {ENOPROTOOPT, 10042, "Bad protocol option."},
    {EPROTONOSUPPORT, 10043, "Protocol not supported."},
    {ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
    {EOPNOTSUPP, 10045, "Operation not supported."},
    {EPFNOSUPPORT, 10046, "Protocol family not supported."},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ENETRESET, 10052, "Network dropped connection on reset."},
    {ECONNABORTED, 10053, "Software caused connection abort."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    {ENOBUFS, 10055, "No buffer space available."},
    {ENOMEM, 10055, "No buffer space available."},
    {EISCONN, 10056, "Socket is already connected."},
    {ENOTCONN, 10057, "Socket is not connected."},
    {ESHUTDOWN, 10058, "Cannot send after socket shutdown."},
    {EPIPE, 10058, "Cannot send after socket shutdown."},
    {ETOOMANYREFS, 10059, "Too many references."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {ELOOP, 10062, "Cannot translate name."},
    {ENAMETOOLONG, 10063, "Name too long."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
    {NoErrno, 10107, "System call failure."},
    {NoErrno, 11001, "Host not found."},
};

/// Any errno without a row: Windows' own "a system call failed", which claims no cause.
constexpr int UnknownErrnoNumber = 10107;
/// A resolver failure without a closer number: "non-recoverable failure".
constexpr int UnknownResolverNumber = 11003;

constexpr bool TableIsConsistent() {
  for (const TWinsockRow& row : WinsockTable) {
    for (const TWinsockRow& other : WinsockTable) {
      if (&row == &other) continue;
      if (row.Errno != NoErrno && row.Errno == other.Errno) return false;
      if (row.Number == other.Number && row.Text != other.Text) return false;
    }
  }
  return true;
}
static_assert(TableIsConsistent(), "an errno on two rows, or one number with two texts");

}  // namespace

EIdSocketError::EIdSocketError(int lastError)
    : std::runtime_error(SocketErrorMessage(lastError)), FLastError(lastError) {}

EIdCouldNotBindSocket::EIdCouldNotBindSocket(int errnoValue)
    : std::runtime_error(CouldNotBindMessage(errnoValue)), FErrno(errnoValue) {}

int WinsockNumberFromErrno(int errnoValue) {
  if (errnoValue != NoErrno) {
    for (const TWinsockRow& row : WinsockTable) {
      if (row.Errno == errnoValue) return row.Number;
    }
  }
  return UnknownErrnoNumber;
}

int WinsockNumberFromResolver(int gaiResult, int errnoValue) {
  // The numbers are those Windows gives the same EAI_* names.
  switch (gaiResult) {
    case EAI_NONAME:
      return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return 11004;  // the name exists, but has no IPv4 address
#endif
    case EAI_AGAIN:
      return 11002;
    case EAI_FAIL:
      return 11003;
    case EAI_FAMILY:
      return 10047;
    case EAI_MEMORY:
      return 10055;
    case EAI_SOCKTYPE:
      return 10044;
    case EAI_SERVICE:
      return 10109;
    case EAI_BADFLAGS:
      return 10022;
    case EAI_SYSTEM:
      return WinsockNumberFromErrno(errnoValue);
    default:
      return UnknownResolverNumber;
  }
}

std::string WinsockText(int number) {
  for (const TWinsockRow& row : WinsockTable) {
    if (row.Number == number) return std::string(row.Text);
  }
  return {};
}

std::string SocketErrorMessage(int number) {
  return "Socket Error # " + std::to_string(number) + "\r\n" + WinsockText(number);
}

std::string CouldNotBindMessage(int errnoValue) {
  if (errnoValue == EACCES) {
    // Nothing else holds the port: the user needs a way on, not a program to look for.
    return "Could not bind socket. Permission denied: only a privileged program may bind a "
           "port below 1024. Type \"port 8080\" (or another port above 1023) to listen "
           "there, or give the program the capability described in \"man vornapax\".";
  }
  return "Could not bind socket. Address and port are already in use.";
}

}  // namespace vornapax::net

/*
 * Checks the translation of errno values and getaddrinfo() results into Windows Sockets numbers,
 * and the messages made from those numbers. Each row of the first two tables goes through a
 * mapping function, and then its expected number goes to ExpectReported, which checks text,
 * message and exception together. Failed binds are tested apart, because their message is chosen
 * from errno itself and carries no number.
 */
#include "platform/net/socket_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <string>

namespace vornapax::net {
namespace {

// The number, the message built from it, and the exception that carries both must agree.
void ExpectReported(int number, const std::string& text, const char* name) {
  // For 10061 this gives "Socket Error # 10061\r\nConnection refused."; with an empty text the
  // message still ends in the line break.
  const std::string message = "Socket Error # " + std::to_string(number) + "\r\n" + text;
  EXPECT_EQ(WinsockText(number), text) << "case: " << name;
  EXPECT_EQ(SocketErrorMessage(number), message) << "case: " << name;
  // The constructor takes the Windows Sockets number, so an errno value has to be mapped before it
  // gets here.
  const EIdSocketError error(number);
  EXPECT_EQ(error.LastError(), number) << "case: " << name;
  // what() returns a C string; wrapping it makes the check compare characters and not pointers.
  EXPECT_EQ(std::string(error.what()), message) << "case: " << name;
}

// The mapping is many to one: ENOBUFS and ENOMEM both give 10055, EPIPE and ESHUTDOWN 10058,
// EACCES and EPERM 10013. The errno value can therefore not be recovered from the number. Values
// outside the mapping, 0 among them, give 10107.
TEST(SocketErrorTest, ErrnoMapsToWinsockNumberAndMessage) {
  const struct {
    const char* name;
    // Taken from the system's macros, because errno values differ between platforms while the
    // expected numbers are fixed.
    int errnoValue;
    int number;
    const char* text;
  } cases[] = {
      {"ECONNREFUSED", ECONNREFUSED, 10061, "Connection refused."},
      {"ETIMEDOUT", ETIMEDOUT, 10060, "Connection timed out."},
      {"ENETUNREACH", ENETUNREACH, 10051, "Network is unreachable."},
      {"EHOSTUNREACH", EHOSTUNREACH, 10065, "No route to host."},
      {"ECONNRESET", ECONNRESET, 10054, "Connection reset by peer."},
      {"ECONNABORTED", ECONNABORTED, 10053, "Software caused connection abort."},
      {"EADDRNOTAVAIL", EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
      {"ENETDOWN", ENETDOWN, 10050, "Network is down."},
      {"EHOSTDOWN", EHOSTDOWN, 10064, "Host is down."},
      {"ENOBUFS", ENOBUFS, 10055, "No buffer space available."},
      {"ENOMEM", ENOMEM, 10055, "No buffer space available."},
      {"EPIPE", EPIPE, 10058, "Cannot send after socket shutdown."},
      {"ESHUTDOWN", ESHUTDOWN, 10058, "Cannot send after socket shutdown."},
      {"EINTR", EINTR, 10004, "Interrupted function call."},
      {"EBADF", EBADF, 10009, "File handle is not valid."},
      {"EACCES", EACCES, 10013, "Permission denied."},
      {"EPERM", EPERM, 10013, "Permission denied."},
      {"EFAULT", EFAULT, 10014, "Bad address."},
      {"EINVAL", EINVAL, 10022, "Invalid argument."},
      {"EMFILE", EMFILE, 10024, "Too many open files."},
      {"EAGAIN", EAGAIN, 10035, "Resource temporarily unavailable."},
      {"EWOULDBLOCK", EWOULDBLOCK, 10035, "Resource temporarily unavailable."},
      {"EINPROGRESS", EINPROGRESS, 10036, "Operation now in progress."},
      {"EALREADY", EALREADY, 10037, "Operation already in progress."},
      {"ENOTSOCK", ENOTSOCK, 10038, "Socket operation on nonsocket."},
      {"EDESTADDRREQ", EDESTADDRREQ, 10039, "Destination address required."},
      {"EMSGSIZE", EMSGSIZE, 10040, "Message too long."},
      {"EPROTOTYPE", EPROTOTYPE, 10041, "Protocol wrong type for socket."},
      {"ENOPROTOOPT", ENOPROTOOPT, 10042, "Bad protocol option."},
      {"EPROTONOSUPPORT", EPROTONOSUPPORT, 10043, "Protocol not supported."},
      {"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
      {"EOPNOTSUPP", EOPNOTSUPP, 10045, "Operation not supported."},
      {"EPFNOSUPPORT", EPFNOSUPPORT, 10046, "Protocol family not supported."},
      {"EAFNOSUPPORT", EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
      {"EADDRINUSE", EADDRINUSE, 10048, "Address already in use."},
      {"ENETRESET", ENETRESET, 10052, "Network dropped connection on reset."},
      {"EISCONN", EISCONN, 10056, "Socket is already connected."},
      {"ENOTCONN", ENOTCONN, 10057, "Socket is not connected."},
      {"ETOOMANYREFS", ETOOMANYREFS, 10059, "Too many references."},
      {"ELOOP", ELOOP, 10062, "Cannot translate name."},
      {"ENAMETOOLONG", ENAMETOOLONG, 10063, "Name too long."},
      // Errors that no socket call should give claim no cause of their own.
      {"ENOENT falls back", ENOENT, 10107, "System call failure."},
      {"no error falls back", 0, 10107, "System call failure."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WinsockNumberFromErrno(c.errnoValue), c.number) << "case: " << c.name;
    // Uses the expected number, not the mapped one, so a wrong mapping does not also fail the text
    // checks.
    ExpectReported(c.number, c.text, c.name);
  }
}

// Two kinds of number come out of one function: 11001 to 11004 for answers about the name, and
// 100xx or 101xx for the other causes. An unlisted result such as EAI_OVERFLOW falls back to
// 11003, the number of EAI_FAIL, whereas an unlisted errno under EAI_SYSTEM falls back to 10107.
TEST(SocketErrorTest, ResolverResultMapsToWinsockNumberAndMessage) {
  const struct {
    const char* name;
    int gaiResult;
    // Counts for EAI_SYSTEM alone: ECONNREFUSED gives 10061 there, but beside EAI_NONAME the
    // result stays 11001.
    int errnoValue;
    int number;
    const char* text;  // numbers without a text end the message with its line break
  } cases[] = {
      {"EAI_NONAME", EAI_NONAME, 0, 11001, "Host not found."},
      {"EAI_NODATA", EAI_NODATA, 0, 11004, ""},
      {"EAI_ADDRFAMILY", EAI_ADDRFAMILY, 0, 11004, ""},
      {"EAI_AGAIN", EAI_AGAIN, 0, 11002, ""},
      {"EAI_FAIL", EAI_FAIL, 0, 11003, ""},
      {"EAI_FAMILY", EAI_FAMILY, 0, 10047, "Address family not supported by protocol family."},
      {"EAI_MEMORY", EAI_MEMORY, 0, 10055, "No buffer space available."},
      {"EAI_SOCKTYPE", EAI_SOCKTYPE, 0, 10044, "Socket type not supported."},
      {"EAI_SERVICE", EAI_SERVICE, 0, 10109, ""},
      {"EAI_BADFLAGS", EAI_BADFLAGS, 0, 10022, "Invalid argument."},
      // EAI_SYSTEM hands the cause to errno, and errno's own mapping decides.
      {"EAI_SYSTEM with EMFILE", EAI_SYSTEM, EMFILE, 10024, "Too many open files."},
      {"EAI_SYSTEM with ECONNREFUSED", EAI_SYSTEM, ECONNREFUSED, 10061, "Connection refused."},
      {"EAI_SYSTEM without a known errno", EAI_SYSTEM, ENOENT, 10107, "System call failure."},
      // errno is meaningless beside any other result and must not leak in.
      {"EAI_NONAME ignores errno", EAI_NONAME, ECONNREFUSED, 11001, "Host not found."},
      {"EAI_OVERFLOW falls back", EAI_OVERFLOW, 0, 11003, ""},
  };
  for (const auto& c : cases) {
    // errno is passed in as an argument, so the rows can set it freely without touching the global
    // one.
    EXPECT_EQ(WinsockNumberFromResolver(c.gaiResult, c.errnoValue), c.number) << "case: " << c.name;
    // For a number without a text, such as 11004, this also checks that WinsockText returns an
    // empty string and the message is "Socket Error # 11004\r\n".
    ExpectReported(c.number, c.text, c.name);
  }
}

// The text has to be chosen from the errno value and not from its Windows Sockets number: EACCES
// and EPERM share 10013, yet EACCES alone gets the text about privileges.
TEST(SocketErrorTest, BindFailureTellsARefusedPrivilegeFromAPortInUse) {
  const std::string inUse = "Could not bind socket. Address and port are already in use.";
  const std::string refused =
      "Could not bind socket. Permission denied: only a privileged program may bind a port "
      "below 1024. Type \"port 8080\" (or another port above 1023) to listen there, or give "
      "the program the capability described in \"man vornapax\".";
  const struct {
    const char* name;
    int errnoValue;
    // Refers to one of the two strings above, which must outlive the table.
    const std::string& text;
  } cases[] = {
      {"EADDRINUSE", EADDRINUSE, inUse},
      {"EACCES", EACCES, refused},
      // Every other reason keeps the one text of a failed bind.
      {"EPERM", EPERM, inUse},
      {"EADDRNOTAVAIL", EADDRNOTAVAIL, inUse},
      {"EMFILE", EMFILE, inUse},
      {"EINVAL", EINVAL, inUse},
      {"not known", 0, inUse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CouldNotBindMessage(c.errnoValue), c.text) << "case: " << c.name;
    const EIdCouldNotBindSocket failure(c.errnoValue);
    EXPECT_EQ(std::string(failure.what()), c.text) << "case: " << c.name;
    // Errno() gives back the value as it was passed in, unlike LastError() of EIdSocketError,
    // which holds a Windows Sockets number.
    EXPECT_EQ(failure.Errno(), c.errnoValue) << "case: " << c.name;
  }
  // Without an errno value the exception carries the same text as for 0, the address in use.
  EXPECT_EQ(std::string(EIdCouldNotBindSocket().what()), inUse);
}

}  // namespace
}  // namespace vornapax::net

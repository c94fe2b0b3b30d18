/*
 * Writes a connection's number and peer as column text, and works out the length of that text
 * without building it, so the length and both appending forms must change together.
 */
#include "log/line_peer.h"

#include <charconv>

namespace vornapax::log {

namespace {

int Digits(std::uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

int PeerColumnLength(std::uint64_t connection, const QString& peer) {
  if (connection == 0) return 0;
  // The mark, the digits and a space: connection 17 gives 1 + 2 + 1 = 4, and a peer of 15
  // characters makes it 4 + 15 + 1 = 20.
  const int number = 1 + Digits(connection) + 1;
  return peer.isEmpty() ? number : number + static_cast<int>(peer.size()) + 1;
}

void AppendPeerColumn(std::uint64_t connection, const QString& peer, QString& out) {
  if (connection == 0) return;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, connection).ptr;
  out += u'#';
  out += QLatin1StringView(digits, end);
  out += u' ';
  if (peer.isEmpty()) return;
  out += peer;
  out += u' ';
}

void AppendPeerColumn(std::uint64_t connection, const QString& peer, std::string& out) {
  if (connection == 0) return;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, connection).ptr;
  out += '#';
  out.append(digits, end);
  out += ' ';
  if (peer.isEmpty()) return;
  out += peer.toStdString();
  out += ' ';
}

}  // namespace vornapax::log

// The bytes that received lines of the log came as, for as long as the lines are held.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace vornapax::log {

/// The exact bytes of received lines, by their numbers in the line store (over its life),
/// their line ends included. At most Bound bytes are kept: the oldest give way first, and
/// a line's bytes go with the line itself. A line whose bytes gave way is still known as
/// received.
class TLineBytes {
 public:
  /// As many bytes as the log holds characters.
  static constexpr std::size_t Bound = 65536;

  /// The bytes of line number, which is later than any added before.
  void Add(std::uint64_t number, const QByteArray& bytes);
  /// The lines before number gave way.
  void Forget(std::uint64_t number);
  /// Whether line number was received (bytes came for it).
  bool Received(std::uint64_t number) const { return Find(number) != nullptr; }
  /// The bytes of line number; null when it was not received or they gave way.
  const QByteArray* Bytes(std::uint64_t number) const;
  std::size_t Held() const { return FHeld; }

 private:
  struct TLine {
    std::uint64_t Number = 0;
    QByteArray Bytes;  // empty once they gave way
    bool Kept = true;
  };
  const TLine* Find(std::uint64_t number) const;

  std::deque<TLine> FLines;
  std::size_t FKept = 0;  // index of the oldest line whose bytes are kept
  std::size_t FHeld = 0;
};

/// Bytes as rows of 16: the offset (8 hex digits), the bytes in hex (a gap after the
/// eighth) and the printable ASCII ones as themselves, others as '.', each row ended by LF:
/// "00000000  47 45 54 0d 0a                                        |GET..|".
QString HexDump(const QByteArray& bytes);

}  // namespace vornapax::log

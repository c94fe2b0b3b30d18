// Whose a log line is, as the log's peers column and a recording show it.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace vornapax::log {

/// The peers column of a line: "#17 " for a line of the listener's connection 17, with the
/// peer's address and port on its connect line ("#17 127.0.0.1:50514 "); nothing for the
/// lines of the window and its commands (connection 0).
int PeerColumnLength(std::uint64_t connection, const QString& peer);
void AppendPeerColumn(std::uint64_t connection, const QString& peer, QString& out);
/// The same, in UTF-8, for a recording.
void AppendPeerColumn(std::uint64_t connection, const QString& peer, std::string& out);

}  // namespace vornapax::log

// The listener's handlers. They run on the connection's own thread; every log line and
// panel text goes to the report sink.
#include <string>

#include "listener/http_reply.h"
#include "listener/listener.h"

namespace vornapax::listener {

TListener::TListener(TReportSink& sink) : FSink(sink) {
  FServer.OnConnect = [this](net::TIdContext& AContext) { ServerConnect(AContext); };
  FServer.OnDisconnect = [this](net::TIdContext& AContext) { ServerDisconnect(AContext); };
  FServer.OnExecute = [this](net::TIdContext& AContext) { ServerExecute(AContext); };
  // A connection's reports reach the sink's reader together, each time before the
  // connection does something its peer can see or waits.
  FServer.OnFlush = [this] { FSink.Flush(); };
  FServer.OnFlushNoWait = [this] { FSink.FlushNoWait(); };
  // Told once when the turning away begins, not for each connection, and not in the log.
  FServer.OnRefusing = [this](bool refusing) { FSink.ShowNotice(2, RefusingText, refusing); };
}

TLineFacts TListener::Now(const net::TIdContext& AContext) {
  return {net::NowMsecs(), AContext.Number(), {}, {}};
}

void TListener::ServerConnect(net::TIdContext& AContext) {
  const std::string peer = AContext.PeerAddress();
  const TLineFacts accepted{AContext.AcceptedAt(), AContext.Number(), {}, {}};
  SetPanel(1, "CONNECTED");
  AddLog("[SERVER] Connected !", {accepted.Time, accepted.Connection, peer, {}});
  AddLog("- ip = " + peer, accepted);
  AddLog("", accepted);
}

void TListener::ServerExecute(net::TIdContext& AContext) {
  net::TIdIOHandler& io = AContext.IOHandler();
  SetPanel(2, "Incoming data ...");
  const std::string line = io.ReadLn();
  AddLog("[INCAME:]" + line, {io.LineTime(), AContext.Number(), {}, io.LineBytes()});
  SetPanel(2, "-->" + std::to_string(line.size()) + " bytes read.");
  RepaintStatusBar();
  const bool echo = FEchoMode;
  if (echo && !line.empty()) {
    AddLog("[SERVER] echo - " + line, Now(AContext));
    io.DiscardAll();
    io.Write(line);
    io.Close();
  } else if (!echo && line.empty()) {
    AddLog("[SERVER] looks like end of HTTP header -", Now(AContext));
    AddLog("[SERVER] responsing HTTP protocol !", Now(AContext));
    io.DiscardAll();
    io.Write(HttpReply);
    io.Close();
  }
}

void TListener::ServerDisconnect(net::TIdContext& AContext) {
  const TLineFacts ended = Now(AContext);
  SetPanel(1, "DISCONNECTED");
  AddLog("[SERVER] Disconnected.", ended);
  SetPanel(2, "");
  AddLog("", ended);
  AddLog("Waiting for connection....", ended);
  AddLog("", ended);
}

}  // namespace vornapax::listener

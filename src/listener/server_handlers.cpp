// TMForm's listener handlers. They run on the connection's own thread; every log line
// and panel text is handed to the UI thread.
#include <string>

#include "app/mform.h"
#include "listener/http_reply.h"

namespace vornapax::app {

void TMForm::ServerConnect(net::TIdContext& AContext) {
  SetPanel(1, "CONNECTED");
  AddLog("[SERVER] Connected !");
  AddLog("- ip = " + AContext.PeerAddress());
  AddLog("");
}

void TMForm::ServerExecute(net::TIdContext& AContext) {
  net::TIdIOHandler& io = AContext.IOHandler();
  SetPanel(2, "Incoming data ...");
  const std::string line = io.ReadLn();
  AddLog("[INCAME:]" + line);
  SetPanel(2, "-->" + std::to_string(line.size()) + " bytes read.");
  RepaintStatusBar();
  const bool echo = FEchoMode;
  if (echo && !line.empty()) {
    AddLog("[SERVER] echo - " + line);
    io.DiscardAll();
    io.Write(line);
    io.Close();
  } else if (!echo && line.empty()) {
    AddLog("[SERVER] looks like end of HTTP header -");
    AddLog("[SERVER] responsing HTTP protocol !");
    io.DiscardAll();
    io.Write(listener::HttpReply);
    io.Close();
  }
}

void TMForm::ServerDisconnect(net::TIdContext&) {
  SetPanel(1, "DISCONNECTED");
  AddLog("[SERVER] Disconnected.");
  SetPanel(2, "");
  AddLog("");
  AddLog("Waiting for connection....");
  AddLog("");
}

}  // namespace vornapax::app

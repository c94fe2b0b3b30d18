// TMForm's probe commands. They run on the UI thread and block it while they last.
#include "app/mform.h"

namespace vornapax::app {

TMForm::TOutcome TMForm::CommandSend(const TStringList& Tokens) {
  if (Tokens.size() < 2) {
    AddLog("[COMMAND] error : \"send\" command requires URL paramter");
    return TOutcome::ParameterError;
  }
  if (Tokens.size() < 3) {
    AddLog("[COMMAND] error : \"send\" command requires a string for send.");
    return TOutcome::ParameterError;
  }
  // Words after the third are ignored, so a message with spaces must be quoted.
  const std::string& host = Tokens[1];
  const std::string& message = Tokens[2];
  AddLog("[COMMAND] \"send\" command try to connect to \"" + host + "\" ..");
  FClient->Host = host;
  FClient->Port = FServer->DefaultPort();
  // If this throws, the command ends here and the line about the sent message is not logged.
  FClient->Connect();
  FClient->IOHandler().WriteLn(message);
  FClient->Disconnect();
  AddLog("[COMMAND] sent a message : " + message);
  return TOutcome::Completed;
}

TMForm::TOutcome TMForm::CommandTest(const TStringList& Tokens) {
  if (Tokens.size() < 2) {
    AddLog("[COMMAND] error : \"test\" command requires URL paramter");
    return TOutcome::ParameterError;
  }
  FClient->Host = Tokens[1];
  FClient->Port = FServer->DefaultPort();
  bool connected = false;
  try {
    FClient->Connect();
    connected = true;
  } catch (...) {
    // Unlike in send, a failed connect ends here: it becomes a log line and the command still
    // counts as completed.
    AddLog("[SERVER] failed to connect to " + FClient->Host + "!");
  }
  if (connected) AddLog("[SERVER] connecting OK.");
  // Runs after a failed connect too; send and test share this one client.
  FClient->Disconnect();
  return TOutcome::Completed;
}

}  // namespace vornapax::app

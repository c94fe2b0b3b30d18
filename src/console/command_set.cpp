// TMForm's command set: word 0 picks the command, matched byte for byte.
#include <array>
#include <stdexcept>
#include <string_view>

#include "app/credits.h"
#include "app/mform.h"
#include "console/number_rule.h"

namespace vornapax::app {

namespace {

// Carries the refusal of a port word out of CommandPort as an exception; a missing word is instead
// logged there and returned as ParameterError.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The size must match the list: an extra line would not compile, while a missing one would leave
// an empty view at the end, logged as one more blank line.
constexpr std::array<std::string_view, 20> HelpLines = {
    "",
    "_help_",
    "",
    "   commands are - ",
    "      send [URL/IP] [a message without space(0x20)]",
    "            Sends a short message for a test.",
    "            message must be never contains space charactor.",
    "      get  [URL/IP]",
    "            do get method as HTTP with URL.",
    "      post [URL/IP] [posting scription file]",
    "            do post method as HTTP with script-file.",
    "            to see about script, see techinical documentation.",
    "      test [URL/IP]",
    "            test to URL or IP.",
    "      port [port]",
    "            change server port.",
    "      echomode [ON/OFF]",
    "            set server to a echo server (only for socket).",
    "      quit",
    "            Terminates program.",
};

}  // namespace

// Takes the first table entry equal to word 0 and calls its member function with the whole list,
// so handlers find their parameters from index 1. Case counts: "Help" is unknown.
TMForm::TOutcome TMForm::RunCommand(const TStringList& Tokens) {
  using TCommand = TOutcome (TMForm::*)(const TStringList&);
  struct TEntry {
    std::string_view Word;
    TCommand Run;
  };
  // The order in which word 0 is compared.
  static constexpr std::array<TEntry, 8> Commands = {{
      {"help", &TMForm::CommandHelp},
      {"send", &TMForm::CommandSend},
      {"get", &TMForm::CommandGetPost},
      {"post", &TMForm::CommandGetPost},
      {"test", &TMForm::CommandTest},
      {"port", &TMForm::CommandPort},
      {"echomode", &TMForm::CommandEchoMode},
      {"quit", &TMForm::CommandQuit},
  }};
  // at() throws on an empty list. A trimmed line that is not blank yields at least one word,
  // though that word may be empty, as for a line of two quotes.
  const std::string& word = Tokens.at(0);
  for (const TEntry& command : Commands) {
    if (word == command.Word) return (this->*command.Run)(Tokens);
  }
  // An unknown word still counts as completed, so the command box is cleared.
  AddLog("[COMMAND] error : unknown command \"" + word + "\".");
  return TOutcome::Completed;
}

TMForm::TOutcome TMForm::CommandHelp(const TStringList&) {
  for (std::string_view line : HelpLines) AddLog(std::string(line));
  AddLog("");
  AddLog(CreditLine);
  AddLog("");
  return TOutcome::Completed;
}

TMForm::TOutcome TMForm::CommandGetPost(const TStringList&) {
  AddLog("[SERVER] error : this version not installed HTTP module.");
  return TOutcome::Completed;
}

TMForm::TOutcome TMForm::CommandPort(const TStringList& Tokens) {
  if (Tokens.size() < 2) {
    AddLog("[COMMAND] error : \"port\" command requires port number paramter");
    return TOutcome::ParameterError;
  }
  const std::string& word = Tokens[1];
  const std::optional<std::int32_t> port = console::ParseInteger(word);
  // Thrown before the stop below, so a refused word leaves the listener as it was.
  if (!port) throw EConvertError("'" + word + "' is not a valid integer value");
  AddLog("[SERVER] port changing to " + std::to_string(*port));
  // The port takes effect at the next start, so the listener is stopped first and started again.
  // If that start throws, nothing here puts the old port back.
  SetServerActive(false);
  FServer->SetDefaultPort(*port);
  SetServerActive(true);
  return TOutcome::Completed;
}

TMForm::TOutcome TMForm::CommandEchoMode(const TStringList& Tokens) {
  if (Tokens.size() < 2) {
    AddLog("[COMMAND] error : \"echomode\" command requires ON/OFF paramter");
    return TOutcome::ParameterError;
  }
  std::string word = Tokens[1];
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Only ASCII letters were raised, so "on" and "On" match; any other word, such as "yes", turns
  // echo mode off without an error.
  FEchoMode = word == "ON";
  AddLog(FEchoMode ? "[SERVER] echo mode on." : "[SERVER] echo mode off.");
  return TOutcome::Completed;
}

TMForm::TOutcome TMForm::CommandQuit(const TStringList&) {
  close();  // the same path as the close box; the loop ends once this handler returns
  return TOutcome::Completed;
}

}  // namespace vornapax::app

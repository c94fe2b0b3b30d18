// The command cycle: a typed line is trimmed, remembered, split and run.
#include "console/console.h"
#include "console/split_command.h"

namespace vornapax::console {

TConsole::TConsole(TCommandLog& log, TListenerControls& listener, std::function<void()> quit)
    : FLog(log),
      FListener(listener),
      FQuit(std::move(quit)),
      FClient(std::make_unique<net::TIdTCPClient>()) {}

TBox TConsole::CommandCycle(const std::string& typed) {
  const std::string line = TrimCommandLine(typed);
  if (line.empty()) return TBox::Clear;
  FLastCommand = line;
  // A failure leaves this function here, so the box keeps its text.
  return RunCommand(SplitCommand(line)) == TOutcome::Completed ? TBox::Clear : TBox::Keep;
}

TStringList TConsole::SplitCommand(const std::string& S) { return SplitWords(S); }

}  // namespace vornapax::console

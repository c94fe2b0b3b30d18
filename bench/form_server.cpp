// The real window and its listener in one process, for the load generator.
//
//   bench_form_server [--echo] [--stall-probe]
//
// Prints "PORT <n>" once the listener runs (on a port the system picks) and serves
// until SIGTERM or SIGINT, which close the window as its close box does. --echo turns
// echo mode on. --stall-probe types "help" into the command box every 500 ms while it
// serves and, at the end, prints how late the help text came.
#include <QApplication>

#include <clocale>
#include <memory>

#include "app/mform.h"
#include "form_start.h"
#include "platform/gui/signal_close.h"
#include "platform/net/socket.h"
#include "stall_probe.h"

int main(int argc, char** argv) {
  using namespace vornapax;
  const bench::TArgs args(argc, argv);
  const bool echo = args.Has("--echo");
  const bool stallProbe = args.Has("--stall-probe");

  std::setlocale(LC_ALL, "");
  bench::UseOffscreenPlatform();
  vornapax::net::RaiseDescriptorLimit();
  net::IgnoreSigPipe();
  QApplication application(argc, argv);
  bench::ReportFailuresOnStderr();
  {
    app::TMForm form(0);
    gui::TSignalClose signalClose([&form] { form.close(); });
    if (!bench::ShowAndActivate(form, 10000)) {
      std::fprintf(stderr, "the window was not activated within 10 s\n");
      return 1;
    }
    if (echo) form.Listener().SetEchoMode(true);
    std::printf("PORT %u\n", static_cast<unsigned>(form.Listener().Server().BoundPort()));
    std::fflush(stdout);

    std::unique_ptr<bench::TStallProbe> probe;
    if (stallProbe) {
      probe = std::make_unique<bench::TStallProbe>(form, std::chrono::milliseconds(500), 0);
      probe->Start(std::chrono::milliseconds(500));
    }
    QApplication::exec();
    form.hide();
    if (probe) {
      std::printf("STALL %s\n", probe->Summary("while serving").c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

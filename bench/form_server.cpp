// The real window and its listener in one process, for the load generator.
//
//   bench_form_server [--echo] [--stall-probe]
//
// Prints "PORT <n>" once the listener runs (on a port the system picks) and serves
// until SIGTERM or SIGINT, which close the window as its close box does. --echo turns
// echo mode on. --stall-probe types "help" into the command box every 500 ms while it
// serves and, at the end, prints how late the help text came.
//
// With VORNAPAX_BENCH_COLUMNS set, the log shows its times and peers columns.
// With VORNAPAX_BENCH_RECORD set to a path, the log is recorded to that file from the
// first activation on, as "Record to File..." does; at the end, once the window and its
// recording have ended, the file is checked against the lines the log added, and one
// line tells the outcome: "RECORD lines=<in the file> logged=<lines the log added>
// order=<ok or the first line that differs> stamps=<ok or the first that goes back>".
#include <QApplication>
#include <QFile>

#include <clocale>
#include <cstdint>
#include <memory>
#include <string>

#include "app/mform.h"
#include "form_start.h"
#include "log/log_view.h"
#include "platform/gui/qt_thread_reserve.h"
#include "platform/gui/signal_close.h"
#include "platform/net/socket.h"
#include "stall_probe.h"

namespace {

// Lines the log added over its life: those that gave way and those it holds.
std::uint64_t LinesAdded(const vornapax::log::TLineStore& store) {
  return store.FirstNumber() + static_cast<std::uint64_t>(store.LineCount());
}

// Checks the recording: as many lines as the log added, the last of them the lines the
// log held at its end (with their connection numbers), and no date and time earlier than
// the one before.
void CheckRecording(const QString& path, std::uint64_t logged,
                    const vornapax::log::TLineStore& last) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::printf("RECORD the file cannot be read: %s\n", qPrintable(file.errorString()));
    return;
  }
  std::vector<QByteArray> lines;
  while (!file.atEnd()) lines.push_back(file.readLine());
  std::string order = "ok";
  std::string stamps = "ok";
  const std::size_t tail = static_cast<std::size_t>(last.LineCount());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (!line.endsWith('\n') || line.size() < 31) {
      if (order == "ok") order = "line " + std::to_string(i + 1) + " is not stamp, blank, text";
      continue;
    }
    // The stamps hold one UTC offset in a run of a few seconds: as text they sort as times.
    if (i > 0 && stamps == "ok" && line.left(23) < lines[i - 1].left(23)) {
      stamps = "line " + std::to_string(i + 1) + " goes back";
    }
    if (i + tail >= lines.size() && order == "ok") {
      const int held = static_cast<int>(i + tail - lines.size());
      // A connection's line carries its number (and on its connect line the peer), as the
      // peers column shows them.
      const vornapax::log::TShownLines withPeers(last, false, true);
      if (QString::fromUtf8(line.mid(30).chopped(1)) != withPeers.Line(held)) {
        order = "line " + std::to_string(i + 1) + " differs from the log";
      }
    }
  }
  std::printf("RECORD lines=%zu logged=%llu order=%s stamps=%s\n", lines.size(),
              static_cast<unsigned long long>(logged), order.c_str(), stamps.c_str());
}

}  // namespace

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
  gui::KeepQtThreads();  // as the program does
  bench::ReportFailuresOnStderr();
  std::unique_ptr<log::TLineStore> lastLog;
  std::uint64_t unrecordedLines = 0;
  {
    app::TMForm form(0);
    gui::TSignalClose signalClose([&form] { form.close(); });
    if (!bench::ShowAndActivate(form, 10000)) {
      std::fprintf(stderr, "the window was not activated within 10 s\n");
      return 1;
    }
    if (echo) form.Listener().SetEchoMode(true);
    if (qEnvironmentVariableIsSet("VORNAPAX_BENCH_COLUMNS")) {
      form.Logger->SetShowTimes(true);
      form.Logger->SetShowPeers(true);
    }
    const QString record = qEnvironmentVariable("VORNAPAX_BENCH_RECORD");
    // Lines that gave way before the recording began are not in the file.
    if (!record.isEmpty()) {
      unrecordedLines = form.Logger->Store().FirstNumber();
      form.Logger->Recording().Start(record);
    }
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
    if (!record.isEmpty()) {
      // The listener stops here rather than in the window's end, with the reports of
      // the connections it still had (a close row may leave peers in its queue), so
      // that the end adds no line after the log is taken.
      form.Listener().Server().SetActive(false);
      QApplication::processEvents();
      lastLog = std::make_unique<log::TLineStore>(form.Logger->Store());
    }
  }
  // The window and its recording have ended: every line is in the file.
  if (lastLog) {
    CheckRecording(qEnvironmentVariable("VORNAPAX_BENCH_RECORD"),
                   LinesAdded(*lastLog) - unrecordedLines, *lastLog);
    std::fflush(stdout);
  }
  return 0;
}

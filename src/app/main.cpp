// The program entry: one window and exit code 0; --help and --version answer on
// standard output instead, without a window.
#include <QApplication>
#include <QIcon>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "app/mform.h"
#include "platform/gui/application.h"
#include "platform/gui/qt_thread_reserve.h"
#include "platform/gui/signal_close.h"
#include "platform/net/socket.h"

namespace {

constexpr const char* HelpText =
    "Usage: vornapax [--help | --version]\n"
    "\n"
    "A TCP/IP testing program. Its window logs every connection and line that its\n"
    "listener on port 80 receives; the listener answers an HTTP request header with\n"
    "a fixed reply, or echoes a line back. Type help into the command box for the\n"
    "commands that send to a host, test a host and move the listener.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Qt's own options (such as -platform) apply; any other argument is ignored.\n"
    "See man vornapax.\n";

constexpr const char* VersionText =
    "vornapax " VORNAPAX_VERSION
    "\n"
    "Copyright (c) 2026 the Vornapax authors <vornapax@example.org>\n"
    "MIT licence.\n";

/// The text that the first --help or --version among the arguments asks for, else none.
const char* CommandLineAnswer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return HelpText;
    if (std::strcmp(argv[i], "--version") == 0) return VersionText;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they need no display.
  if (const char* answer = CommandLineAnswer(argc, argv)) {
    std::fputs(answer, stdout);
    return 0;
  }
  std::setlocale(LC_ALL, "");  // the clock's time format comes from LC_TIME
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  QApplication application(argc, argv);
  vornapax::gui::KeepQtThreads();
  Q_INIT_RESOURCE(vornapax);  // resources/vornapax.qrc, compiled into vornapax_form
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vornapax.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Vornapax"));
  QApplication::setApplicationName(QString::fromUtf8(vornapax::gui::Application::Title));
  QApplication::setApplicationVersion(QStringLiteral(VORNAPAX_VERSION));
  {
    vornapax::app::TMForm MForm;
    // SIGTERM and SIGINT close the window as its close box does.
    vornapax::gui::TSignalClose signalClose([&MForm] { MForm.close(); });
    MForm.show();
    QApplication::exec();
    // The window leaves the screen at once; the listener's stop follows unseen.
    MForm.hide();
  }
  return 0;
}

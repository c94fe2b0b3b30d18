// The program entry: one window and exit code 0. --help (-h) and --version answer on
// standard output instead, and an argument that is neither one of them nor one of Qt's
// own options is refused with exit code 2; all of them without a window.
#include <QApplication>
#include <QIcon>

#include <clocale>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "app/mform.h"
#include "platform/gui/application.h"
#include "platform/gui/contrast_style.h"
#include "platform/gui/qt_thread_reserve.h"
#include "platform/gui/signal_close.h"
#include "platform/net/socket.h"

namespace {

constexpr const char* HelpText =
    "Usage: vornapax [-h | --help | --version] [Qt options]\n"
    "\n"
    "A TCP/IP testing program. Its window logs every connection and line that its\n"
    "listener on port 80 receives; the listener answers an HTTP request header with\n"
    "a fixed reply, or echoes a line back. Type help into the command box for the\n"
    "commands that send to a host, test a host and move the listener.\n"
    "\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Qt's own options (such as -platform, -display, -style, -geometry) apply; any\n"
    "other argument is refused. See man vornapax.\n";

constexpr const char* VersionText =
    "vornapax " VORNAPAX_VERSION
    "\n"
    "Copyright (c) 2026 the Vornapax authors <vornapax@example.org>\n"
    "MIT licence.\n";

// The options that QGuiApplication, QApplication and the xcb platform take out of the
// arguments themselves, with one dash or two. Those with a value take the next argument,
// or what follows "=" for -style and -stylesheet.
constexpr std::string_view QtOptionsWithValue[] = {"platform",
                                                   "platformpluginpath",
                                                   "platformtheme",
                                                   "plugin",
                                                   "qwindowgeometry",
                                                   "geometry",
                                                   "qwindowtitle",
                                                   "title",
                                                   "qwindowicon",
                                                   "icon",
                                                   "session",
                                                   "display",
                                                   "name",
                                                   "visual",
                                                   "style",
                                                   "stylesheet"};
constexpr std::string_view QtFlags[] = {"reverse", "widgetcount", "testability", "nograb",
                                        "dograb"};

// The sizes of the icon's pictures (resources/vornapax.qrc, and hicolor in the package).
constexpr int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};

template <std::size_t N>
bool Contains(const std::string_view (&names)[N], std::string_view name) {
  for (std::string_view known : names) {
    if (known == name) return true;
  }
  return false;
}

/// What the arguments ask for: the first --help, -h or --version decides, unless an
/// argument that nobody knows comes first.
struct TCommandLine {
  const char* Answer = nullptr;              ///< the text to print on standard output
  const char* Unknown = nullptr;             ///< the first argument that nobody knows
  const char* What = "unrecognized option";  ///< what that argument is taken for
};

TCommandLine ReadCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return {HelpText, nullptr};
    if (argument == "--version") return {VersionText, nullptr};
    std::string_view name = argument;
    if (name.size() < 2 || name[0] != '-') return {nullptr, argv[i], "extra operand"};
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    if (name.starts_with("style=") || name.starts_with("stylesheet=")) continue;
    if (Contains(QtOptionsWithValue, name)) {
      ++i;  // its value, whatever it looks like
      continue;
    }
    if (Contains(QtFlags, name)) continue;
    return {nullptr, argv[i]};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they need no display.
  const TCommandLine commandLine = ReadCommandLine(argc, argv);
  if (commandLine.Answer) {
    std::fputs(commandLine.Answer, stdout);
    return 0;
  }
  if (commandLine.Unknown) {
    std::fprintf(stderr,
                 "vornapax: %s '%s'\n"
                 "Try 'vornapax --help' for more information.\n",
                 commandLine.What, commandLine.Unknown);
    return 2;
  }
  std::setlocale(LC_ALL, "");  // the clock's time format comes from LC_TIME
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  QApplication application(argc, argv);
  vornapax::gui::KeepQtThreads();
  vornapax::gui::TContrastStyle::Install();
  Q_INIT_RESOURCE(vornapax);  // resources/vornapax.qrc, compiled into vornapax_form
  QIcon icon;
  for (const int size : IconSizes)
    icon.addFile(QStringLiteral(":/icons/vornapax-%1.png").arg(size));
  QApplication::setWindowIcon(icon);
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

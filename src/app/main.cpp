// The program entry: no arguments, one window, exit code 0.
#include <QApplication>
#include <QIcon>

#include <clocale>

#include "app/mform.h"
#include "platform/gui/application.h"
#include "platform/gui/signal_close.h"
#include "platform/net/socket.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the clock's time format comes from LC_TIME
  vornapax::net::IgnoreSigPipe();
  vornapax::net::RaiseDescriptorLimit();
  QApplication application(argc, argv);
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

#include "app/mform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <ctime>

#include "credits.h"
#include "log/log_view.h"
#include "log/show_bytes.h"
#include "platform/gui/application.h"
#include "platform/gui/labeled_edit.h"
#include "platform/gui/status_bar.h"

namespace vornapax::app {

namespace {

constexpr int GroupBoxHeight = 65;
constexpr int StatusBarHeight = 19;
constexpr int DesignFontPixels = 11;  // 8 pt at 96 pixels per inch
constexpr int LogFontPixels = 13;     // 10 pt at 96 pixels per inch
constexpr int SnapDistance = 20;
// Room for the window manager's frame, which is not known before the window is shown: a
// title bar and thin borders.
constexpr QMargins FrameAllowance(4, 32, 4, 4);
const QString Caption = QStringLiteral("TCP/IP [HTTP] tester");
const QString LogDescription =
    QStringLiteral("Connections, received lines and the outcome of commands; read-only");

QFont FontOr(const QString& family, QFontDatabase::SystemFont fallback, int pixels) {
  QFont font = QFontDatabase::families().contains(family) ? QFont(family)
                                                          : QFontDatabase::systemFont(fallback);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

TMForm::TMForm(std::int32_t firstPort)
    : Logger(new log::TLogView(this)),
      StatusBar(new gui::TStatusBar(this)),
      TimerTime(new QTimer(this)),
      GroupBox1(new QGroupBox(this)),
      EditCommand(new gui::TLabeledEdit(GroupBox1)),
      BtnSendCommand(new QPushButton(GroupBox1)),
      FFirstPort(firstPort),
      FTimeSettings(gui::TimeSettingsFromLocale()),
      FHandOver(*Logger, *StatusBar) {
  // The design: sizes in pixels, not scaled.
  setObjectName(QStringLiteral("MForm"));
  setWindowTitle(Caption);
  setFont(FontOr(QStringLiteral("Tahoma"), QFontDatabase::GeneralFont, DesignFontPixels));
  resize(ClientWidth, ClientHeight);
  // On a screen smaller than the design (a small one, or one at a large scale factor) the
  // window fits in the screen's available area, frame included; the log gives up the room.
  if (const QScreen* screen = this->screen()) {
    resize(size().boundedTo(screen->availableGeometry().size().shrunkBy(FrameAllowance)));
  }

  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setTitle(QStringLiteral("Control"));
  GroupBox1->setFocusPolicy(Qt::NoFocus);

  EditCommand->setObjectName(QStringLiteral("EditCommand"));
  EditCommand->EditLabel()->setObjectName(QStringLiteral("EditCommandLabel"));
  EditCommand->EditLabel()->setText(QStringLiteral("Command : (type help for how to use.)"));
  // 187 pixels hold the caption in Tahoma; a wider fallback font gets the room it needs.
  QLabel* const label = EditCommand->EditLabel();
  label->resize(qMax(187, label->fontMetrics().horizontalAdvance(label->text()) + 1), 13);
  EditCommand->SetBounds(16, 38, 241, 21);
  EditCommand->OnKeyDown = gui::Application::Guarded(
      [this](int Key, Qt::KeyboardModifiers Shift) { EditCommandKeyDown(Key, Shift); });
  EditCommand->OnKeyPress =
      gui::Application::Guarded([this](char Key) { EditCommandKeyPress(Key); });

  BtnSendCommand->setObjectName(QStringLiteral("BtnSendCommand"));
  BtnSendCommand->setText(QStringLiteral("Do"));
  BtnSendCommand->setGeometry(263, 37, 42, 25);
  BtnSendCommand->setAutoDefault(false);
  gui::Application::Connect(BtnSendCommand, &QPushButton::clicked, this,
                            [this] { BtnSendCommandClick(); });

  Logger->setObjectName(QStringLiteral("Logger"));
  Logger->setFont(
      FontOr(QStringLiteral("Lucida Console"), QFontDatabase::FixedFont, DesignFontPixels));
  StatusBar->setObjectName(QStringLiteral("StatusBar"));

  // What assistive technology tells of each control. Controls with a caption are named
  // by it, and each panel by the text it shows.
  GroupBox1->setAccessibleDescription(QStringLiteral("The command box and the Do button"));
  label->setAccessibleDescription(QStringLiteral("The caption of the command box"));
  EditCommand->setAccessibleName(QStringLiteral("Command"));
  EditCommand->setAccessibleDescription(
      QStringLiteral("Type a command and press Enter; type help for how to use"));
  BtnSendCommand->setAccessibleDescription(QStringLiteral("Runs the command in the command box"));
  Logger->setAccessibleName(QStringLiteral("Log"));
  Logger->setAccessibleDescription(LogDescription);
  // While the log is recorded to a file, the caption and the log's description say so.
  gui::Application::Connect(
      Logger, &log::TLogView::RecordingChanged, this, [this](const QString& path) {
        setWindowTitle(path.isEmpty() ? Caption
                                      : Caption + QStringLiteral(" - recording to ") +
                                            QFileInfo(path).fileName());
        Logger->setAccessibleDescription(path.isEmpty()
                                             ? LogDescription
                                             : LogDescription + QStringLiteral("; recording to ") +
                                                   QDir::toNativeSeparators(path));
      });
  StatusBar->setAccessibleName(QStringLiteral("Status bar"));
  StatusBar->setAccessibleDescription(
      QStringLiteral("The clock, the connection state and the latest activity"));
  const char* const panelDescriptions[] = {"The time", "The connection state",
                                           "The latest activity"};
  for (int i = 0; i < gui::TStatusBar::PanelCount; ++i) {
    StatusBar->Panel(i)->setAccessibleDescription(QString::fromUtf8(panelDescriptions[i]));
  }

  // Typing while the log has the focus goes to the command box, as in a terminal.
  Logger->HandTypingTo(EditCommand);

  setTabOrder(Logger, EditCommand);
  setTabOrder(EditCommand, BtnSendCommand);
  setTabOrder(BtnSendCommand, Logger);

  TimerTime->setObjectName(QStringLiteral("TimerTime"));
  TimerTime->setInterval(1000);
  gui::Application::Connect(TimerTime, &QTimer::timeout, this, [this] { TimerTimeTimer(); });
  TimerTime->start();

  FormCreate();
}

TMForm::~TMForm() {
  hide();
  if (!FDestroyed) FormDestroy();
}

void TMForm::FormCreate() {
  FFirstActivate = true;
  // The listener reports to the hand-over; the console writes to the window's log, works
  // the listener through it and ends the program as the close box does.
  console::TCommandLog& log = *this;
  console::TListenerControls& controls = *this;
  FListener = std::make_unique<listener::TListener>(FHandOver);
  FConsole = std::make_unique<console::TConsole>(log, controls, [this] { close(); });
  // A stop waits for the connection threads: whoever stops the listener, its reports must
  // not wait for that thread meanwhile. They are carried out, in order, once it has ended.
  FListener->Server().OnStopBegin = [this] { FHandOver.BeginStop(); };
  FListener->Server().OnStopEnd = [this] { FHandOver.EndStop(); };
  // Under load the window's own thread comes first, so that it stays responsive and
  // carries the connections' reports out as they come.
  FListener->Server().ConnectionNice = 5;
}

void TMForm::FormActivate() {
  if (!FFirstActivate) return;
  FFirstActivate = false;
  QFont font = Logger->font();
  font.setPixelSize(LogFontPixels);
  Logger->setFont(font);
  AddLog("TCP/IP [HTTP] Quelport version D");
  AddLog(CreditLine);
  AddLog("");
  AddLog("HTTP module not found.");
  AddLog("set port = " + std::to_string(FFirstPort));
  AddLog("set Server Terminate wait time to 5 sec.");
  SetDefaultPort(FFirstPort);
  SetServerActive(true);
  AddLog("Server activated.");
  AddLog("");
  TimerTimeTimer();
  StatusBar->SetPanelText(1, QStringLiteral("DISCONNECTED"));
  StatusBar->SetPanelText(2, QString::fromUtf8(ShortCreditLine));
  EditCommand->setFocus();
}

void TMForm::FormDestroy() {
  FDestroyed = true;
  gui::Application::Guard([this] {
    // The stop, before any widget goes; the disconnect reports it makes are in the log
    // when it returns.
    FListener.reset();
    FConsole.reset();
  });
}

void TMForm::SetServerActive(bool active) { FListener->Server().SetActive(active); }

std::int32_t TMForm::DefaultPort() const { return FListener->Server().DefaultPort(); }

void TMForm::SetDefaultPort(std::int32_t port) { FListener->Server().SetDefaultPort(port); }

void TMForm::SetEchoMode(bool on) { FListener->SetEchoMode(on); }

void TMForm::TimerTimeTimer() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  StatusBar->SetPanelText(0, QString::fromStdString(gui::FormatTime(FTimeSettings, local.tm_hour,
                                                                    local.tm_min, local.tm_sec)));
}

void TMForm::AddLog(const std::string& text) { Logger->Append(log::ShowBytes(text)); }

bool TMForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    gui::Application::Guard([this] { FormActivate(); });
  } else if (event->type() == QEvent::Move && QGuiApplication::platformName() == "xcb") {
    // Snap to the edges of the screen's work area while the window is moved.
    if (const QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      QRect frame = frameGeometry();
      if (qAbs(frame.left() - area.left()) < SnapDistance) frame.moveLeft(area.left());
      if (qAbs(frame.top() - area.top()) < SnapDistance) frame.moveTop(area.top());
      if (qAbs(frame.right() - area.right()) < SnapDistance) frame.moveRight(area.right());
      if (qAbs(frame.bottom() - area.bottom()) < SnapDistance) frame.moveBottom(area.bottom());
      if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
    }
  }
  return QWidget::event(event);
}

void TMForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width();
  const int h = height();
  GroupBox1->setGeometry(0, 0, w, GroupBoxHeight);
  Logger->setGeometry(0, GroupBoxHeight, w, qMax(0, h - GroupBoxHeight - StatusBarHeight));
  StatusBar->setGeometry(0, h - StatusBarHeight, w, StatusBarHeight);
}

}  // namespace vornapax::app

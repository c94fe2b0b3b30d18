// Recording the log to a file from the log's menu and its key: the side of TLogRecorder
// that the user works.
#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "log/log_recorder.h"

class QMenu;
class QTimer;
class QWidget;

namespace vornapax::log {

class TLineStore;

/// The log's recording: at most one at a time, started from a file dialog (the menu or
/// Ctrl+R) or with a path, given the lines held and then each new one, and ended by the
/// user, a failure of the file (shown in the failure box) or its own end. Recordings that
/// were stopped write their last lines on their own, for at most EndLimit, and are joined
/// once they have; one whose file takes no more lines in that time is given up, and that
/// too is shown in the failure box.
class TLogRecording : public QObject {
  Q_OBJECT

 public:
  /// Starts and stops a recording while the log has the focus.
  static constexpr QKeyCombination Key{Qt::ControlModifier, Qt::Key_R};
  /// How long a stopped recording may take for its last lines, and how long the end
  /// waits for those of every recording together.
  static constexpr std::chrono::milliseconds DefaultEndLimit{5000};
  /// A writer given up at the end that is still in a write of the system's own (a disk
  /// that hangs) is waited for this much longer, then left to end on its own.
  static constexpr std::chrono::milliseconds GiveUpGrace{100};

  /// Makes the recorder that writes to path and calls onFailed when it fails or ends.
  using TStartRecorder = std::function<std::unique_ptr<TLogRecorder>(
      const QString& path, std::function<void()> onFailed)>;

  /// owner is the parent of the file dialog; store gives the lines held at a start.
  TLogRecording(QWidget& owner, const TLineStore& store);
  /// Ends a recording after its every line is written, waiting at most EndLimit for all
  /// recordings together (and GiveUpGrace for writers the system holds), then gives the
  /// rest up; the window is gone by then, so a failure that no box showed goes to
  /// standard error.
  ~TLogRecording() override;
  TLogRecording(const TLogRecording&) = delete;
  TLogRecording& operator=(const TLogRecording&) = delete;

  /// Gives the recording a line appended at time (milliseconds since the epoch), of a
  /// connection (0: of the window) and its peer on a connect line.
  void Add(std::int64_t time, const QString& line, std::uint64_t connection = 0,
           const QString& peer = {}) {
    if (FRecorder) FRecorder->Add(time, line, connection, peer);
  }

  /// Asks for a file and records to it; nothing while recording.
  void RecordToFile();
  /// Records to path: the lines held now, then each new one, until Stop, a failure of the
  /// file (shown in the failure box) or the end. Throws when the recorder cannot start
  /// (no descriptor, no thread): then nothing records.
  void Start(const QString& path);
  void Stop();
  /// What the key does: stops a recording, or asks for a file and starts one.
  void StartOrStop();
  bool Active() const { return FRecorder != nullptr; }
  QString Path() const;
  /// Whether recordings that were stopped are still writing their last lines.
  bool Ending() const { return !FEnding.empty(); }
  /// The files the recordings write to, the stopped ones' included: Save As refuses them.
  std::vector<TFileId> Files() const;

  /// Adds "Record to File..." and "Stop Recording" to the log's menu; the key goes to
  /// the one that applies.
  void AddMenuEntries(QMenu& menu);

  /// Asks the user for the file to record to; an empty name records nothing. A file
  /// dialog unless replaced.
  std::function<QString(QWidget* parent)> OnChooseFile;
  /// Makes each recording's recorder: a TLogRecorder unless replaced.
  TStartRecorder OnStartRecorder;
  /// DefaultEndLimit unless replaced.
  std::chrono::milliseconds EndLimit = DefaultEndLimit;

 signals:
  /// A recording began (the file's path) or ended (empty).
  void Changed(const QString& path);

 private:
  struct TEnding {
    std::unique_ptr<TLogRecorder> Recorder;
    // Gives the recording up once it has had EndLimit for its last lines.
    std::unique_ptr<QTimer> GiveUp;
    bool Reported = false;  // its failure went to the failure box
  };

  // The recorders' writers poke an eventfd when one fails or ends; the recording then
  // looks at them from the event loop: it ends a failed recording, shows its failure and
  // joins the writers that have ended.
  void WatchRecorders();
  void CheckRecorders();

  QWidget& FOwner;
  const TLineStore& FStore;
  std::unique_ptr<TLogRecorder> FRecorder;
  int FWake = -1;  // the eventfd the writers poke
  // Stopped recordings whose writers still write their last lines.
  std::vector<TEnding> FEnding;
};

}  // namespace vornapax::log

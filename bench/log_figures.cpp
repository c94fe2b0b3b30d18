// The log's own figures, in a real view on the offscreen platform:
//   (f) how long finding takes in a full log (65,536 characters), in the shapes a log
//       takes: one line as long as the store holds, lines as long as a request's, and
//       empty lines; with and without the times column, letter case ignored or not, for
//       a text that only the last line holds, one that no line holds and one that
//       starts like a time. Each figure is the median and the slowest of the rounds, in
//       milliseconds:
//         count: the lines that hold the text, looked for afresh (what a change of the
//                text, of the letter case or of the times column costs);
//         next:  the next match from the start, found afresh;
//         typed: the find bar's field given the text, until the match is selected (the
//                count, the find and the selection);
//   (g) what recording to a file costs per line: the CPU time of the UI thread per
//       append without and with a recording, and of the rest of the process (the
//       writer thread) per line, with the lines in the file counted; the appends are
//       paced to twice the window's fastest logging;
//   (h) what a line costs the view: the CPU time of the UI thread per append, and a
//       repaint of the whole view full of such lines (median and slowest of the rounds),
//       for a request's line of ASCII and for a line of the control pictures that stand
//       for control bytes, with the columns (times, and peers where the build has them)
//       off and on;
//   (i) what narrowing costs the view: the same append and repaint figures for a full log
//       of request lines, one line in ten of a watched connection, not narrowed (the
//       reference) and narrowed to the watched connection, to the lines that hold a text
//       every line holds, and to those of a text no line holds, with their ratios to the
//       reference.
//
//   bench_log [--rounds N] [--lines N]
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLineEdit>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "form_start.h"
#include "log/find_bar.h"
#include "log/log_search.h"
#include "log/log_view.h"

namespace vornapax::bench {
namespace {

struct TShape {
  const char* Name;
  int Length;  // of each line; the store is filled with as many as fit
};

// A full log of lines of one length, letters in no order; the last line ends in
// "needle".
void Fill(log::TLogView& view, int length) {
  const int lines = log::TLineStore::Capacity / (length + log::TLineStore::LineEndLength);
  QString line(length, u'.');
  for (int i = 0; i < length; ++i)
    line[i] = QChar(static_cast<char16_t>(u'a' + (i * 7 + i / 26) % 26));
  for (int i = 0; i < lines; ++i) {
    QString text = line;
    if (i == lines - 1 && length >= 6) text.replace(length - 6, 6, QStringLiteral("needle"));
    view.Append(text);
  }
}

struct TFigure {
  double Median = 0;
  double Slowest = 0;
};

template <class TRun>
TFigure Measure(int rounds, TRun&& run) {
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    const TClock::time_point start = TClock::now();
    run();
    samples.push_back(Micros(TClock::now() - start) / 1000);
  }
  return {Percentile(samples, 0.5), Percentile(samples, 1.0)};
}

double ProcessCpuMicros() { return ThreadCpuMicros(CLOCK_PROCESS_CPUTIME_ID); }

// Microseconds on a core of every thread of the process but this one, from their
// schedstat (Qt's threads, which mostly sleep).
double OtherThreadsMicros() {
  const QString self = QString::number(::gettid());
  double micros = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (task == self) continue;
    QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    micros += QString::fromLatin1(stat.readAll()).section(u' ', 0, 0).toDouble() / 1000;
  }
  return micros;
}

// The lines per second the appends are paced to: about twice what the window logs at
// its fastest (some 16,000 HTTP connections a second of 12 lines each). Unpaced, the UI
// thread appends millions a second, more than any writer keeps up with, and the queue's
// bound ends the recording.
constexpr int LinesPerSecond = 400000;

// Appends lines as the window's AddLog does on the UI thread, events processed every
// 100 lines; CPU microseconds per line of the UI thread.
struct TAppendCost {
  double UiUs = 0;
};
const QString RequestLine = QStringLiteral("[INCAME:]GET /index.html HTTP/1.0 from a peer");
// As the listener's lines come: ten to a connection.
std::uint64_t TenToAConnection(int line) { return static_cast<std::uint64_t>(line / 10 + 1); }
TAppendCost AppendLines(log::TLogView& view, int lines, const QString& line = RequestLine,
                        std::uint64_t (*connectionOf)(int) = TenToAConnection) {
  const double ui = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
  const TClock::time_point start = TClock::now();
  for (int i = 0; i < lines; ++i) {
    view.Append(log::TLogEntry{line, log::NowMsecs(), connectionOf(i), {}, {}});
    if (i % 100 == 99) {
      QApplication::processEvents();
      std::this_thread::sleep_until(
          start + std::chrono::microseconds(std::int64_t{i + 1} * 1000000 / LinesPerSecond));
    }
  }
  QApplication::processEvents();
  return {(ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID) - ui) / lines};
}

void PartG(int lines) {
  std::printf(
      "\n(g) recording to a file: CPU per appended line of 45 characters (%d lines, %d a second, "
      "events every 100)\n",
      lines, LinesPerSecond);
  QTemporaryDir folder;
  log::TLogView view;
  view.resize(535, 428);
  view.show();
  AppendLines(view, 2000);  // a full log, as under load
  const TAppendCost bare = AppendLines(view, lines);
  const QString path = folder.filePath(QStringLiteral("record.log"));
  const int held = view.LineCount();
  const double othersBefore = OtherThreadsMicros();
  const double uiBefore = ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID);
  const double processBefore = ProcessCpuMicros();
  view.Recording().Start(path);
  const TAppendCost recorded = AppendLines(view, lines);
  view.Recording().Stop();
  while (view.Recording().Ending()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // The writer has ended: the process's clock keeps its time, less this thread's and
  // that of the threads that still run.
  const double writer =
      (ProcessCpuMicros() - processBefore - (ThreadCpuMicros(CLOCK_THREAD_CPUTIME_ID) - uiBefore) -
       (OtherThreadsMicros() - othersBefore)) /
      lines;
  QFile file(path);
  qint64 inFile = 0;
  if (file.open(QIODevice::ReadOnly)) {
    while (!file.atEnd()) {
      file.readLine();
      ++inFile;
    }
  }
  std::printf("    UI thread, no recording       %7.3f us/line\n", bare.UiUs);
  std::printf("    UI thread, recording          %7.3f us/line  (+%.3f)\n", recorded.UiUs,
              recorded.UiUs - bare.UiUs);
  std::printf("    the writer thread             %7.3f us/line, to the stop\n", writer);
  std::printf(
      "    recording in all              %7.3f us/line; %.1f us for the 12 lines of an HTTP "
      "connection\n",
      recorded.UiUs - bare.UiUs + writer, 12 * (recorded.UiUs - bare.UiUs + writer));
  std::printf("    lines in the file: %lld, of %d held when it began and %d appended\n",
              static_cast<long long>(inFile), held, lines);
}

// A view as the window has it: its fixed-width log font, 10 pt at 96 pixels per inch.
void LikeTheWindow(log::TLogView& view) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(13);
  view.setFont(font);
  view.resize(535, 428);
  view.show();
}

void PartH(int rounds, int lines) {
  std::printf(
      "\n(h) a line in the view: UI CPU per append (%d lines, events every 100), and a repaint "
      "of the full view, median / slowest of %d rounds\n",
      lines, rounds);
  const struct {
    const char* Name;
    QString Line;
  } kinds[] = {
      {"a request's line, ASCII", RequestLine},
      {"control pictures", QStringLiteral("[INCAME:]") + QString(36, QChar(0x2401))},
  };
  std::printf("  %-25s %-8s %12s %17s\n", "line", "columns", "append us", "repaint ms");
  for (const auto& kind : kinds) {
    for (const bool columns : {false, true}) {
      log::TLogView view;
      LikeTheWindow(view);
      view.SetShowTimes(columns);
      view.SetShowPeers(columns);
      AppendLines(view, 2000, kind.Line);  // a full log
      const TAppendCost append = AppendLines(view, lines, kind.Line);
      const TFigure paint = Measure(rounds, [&] { view.viewport()->repaint(); });
      std::printf("  %-25s %-8s %12.3f %9.3f / %5.3f\n", kind.Name, columns ? "on" : "off",
                  append.UiUs, paint.Median, paint.Slowest);
    }
  }
}

// One line in ten of connection 1, which is watched; the others of connections that come
// and go.
std::uint64_t OneInTenWatched(int line) {
  return line % 10 == 0 ? 1 : static_cast<std::uint64_t>(line / 10 + 2);
}

void PartI(int rounds, int lines) {
  std::printf(
      "\n(i) narrowing: UI CPU per append (%d lines, one in ten of the watched connection, "
      "events every 100), and a repaint of the full view, median / slowest of %d rounds\n",
      lines, rounds);
  enum class TNarrow { None, Connection, Matching };
  const struct {
    const char* Name;
    TNarrow Narrow;
    QString Text;
  } kinds[] = {
      {"not narrowed (reference)", TNarrow::None, {}},
      {"only the watched connection", TNarrow::Connection, {}},
      {"only matching, every line", TNarrow::Matching, QStringLiteral("INDEX")},
      {"only matching, no line", TNarrow::Matching, QStringLiteral("absent")},
  };
  std::printf("  %-28s %12s %7s %17s %7s\n", "view", "append us", "ratio", "repaint ms", "ratio");
  double appendReference = 0;
  double paintReference = 0;
  for (const auto& kind : kinds) {
    log::TLogView view;
    LikeTheWindow(view);
    AppendLines(view, 2000, RequestLine, OneInTenWatched);  // a full log
    if (kind.Narrow == TNarrow::Connection) {
      int line = 0;
      while (view.Store().Connection(line) != 1) ++line;
      view.Narrowing().ToConnection(line);
    } else if (kind.Narrow == TNarrow::Matching) {
      view.Finding().Open();
      view.Finding().Bar()->Field()->setText(kind.Text);
      view.Narrowing().ToMatching(true);
    }
    const TAppendCost append = AppendLines(view, lines, RequestLine, OneInTenWatched);
    const TFigure paint = Measure(rounds, [&] { view.viewport()->repaint(); });
    if (kind.Narrow == TNarrow::None) {
      appendReference = append.UiUs;
      paintReference = paint.Median;
    }
    std::printf("  %-28s %12.3f %6.2fx %9.3f / %5.3f %6.2fx\n", kind.Name, append.UiUs,
                append.UiUs / appendReference, paint.Median, paint.Slowest,
                paint.Median / paintReference);
  }
}

int Main(int argc, char** argv) {
  const TArgs args(argc, argv);
  const int rounds = static_cast<int>(args.Number("--rounds", 50));
  const int recordLines = static_cast<int>(args.Number("--lines", 200000));
  std::setlocale(LC_ALL, "");
  UseOffscreenPlatform();
  QApplication application(argc, argv);
  ReportFailuresOnStderr();

  const TShape shapes[] = {
      {"one line of 65,534 characters", log::TLineStore::Capacity - log::TLineStore::LineEndLength},
      {"1,489 lines of 42 characters", 42},
      {"32,768 empty lines", 0},
  };
  struct TText {
    const char* Name;
    QString Pattern;
  };
  const TText texts[] = {
      {"\"NEEDLE\", in the last line", QStringLiteral("NEEDLE")},
      {"\"absent\", in no line", QStringLiteral("absent")},
      {"\"12:3\", like a time", QStringLiteral("12:3")},
  };

  std::printf("(f) finding in a full log (%d characters): median / slowest of %d rounds, ms\n",
              log::TLineStore::Capacity, rounds);
  std::printf("  %-31s %-27s %-6s %-5s %15s %15s %15s\n", "log", "text", "times", "case", "count",
              "next", "typed");
  double worst = 0;
  for (const TShape& shape : shapes) {
    log::TLogView view;
    LikeTheWindow(view);
    Fill(view, shape.Length);
    QApplication::processEvents();
    for (const bool times : {false, true}) {
      view.SetShowTimes(times);
      const log::TShownLines lines = view.Shown();
      for (const TText& text : texts) {
        for (const Qt::CaseSensitivity sensitivity : {Qt::CaseInsensitive, Qt::CaseSensitive}) {
          log::TLogSearch search;
          const TFigure count = Measure(rounds, [&] {
            search.SetPattern(text.Pattern, sensitivity);
            search.Update(lines);
          });
          const TFigure next = Measure(rounds, [&] {
            search.SetPattern(text.Pattern, sensitivity);
            search.Update(lines);
            (void)search.Find(lines, {0, 0}, true);
          });
          view.Finding().Open();
          QLineEdit* field = view.Finding().Bar()->Field();
          if (view.Finding().Bar()->Sensitivity() != sensitivity)
            view.Finding().Bar()->MatchCase()->toggle();
          const TFigure typed = Measure(rounds, [&] {
            field->clear();
            view.Select({0, 0}, {0, 0});
            field->setText(text.Pattern);
          });
          view.Finding().Close();
          worst = std::max({worst, count.Slowest, next.Slowest, typed.Slowest});
          std::printf("  %-31s %-27s %-6s %-5s %7.3f / %5.3f %7.3f / %5.3f %7.3f / %5.3f\n",
                      shape.Name, text.Name, times ? "on" : "off",
                      sensitivity == Qt::CaseSensitive ? "match" : "any", count.Median,
                      count.Slowest, next.Median, next.Slowest, typed.Median, typed.Slowest);
        }
      }
    }
  }
  std::printf("  slowest of all: %.3f ms\n", worst);
  PartG(recordLines);
  PartH(rounds, recordLines);
  PartI(rounds, recordLines);
  return 0;
}

}  // namespace
}  // namespace vornapax::bench

int main(int argc, char** argv) { return vornapax::bench::Main(argc, argv); }

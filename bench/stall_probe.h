// How long the window keeps a user waiting: "help" is typed into the command box at
// fixed times of a steady clock, and each probe measures from its due time to the
// moment the help text stands in the log.
#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/mform.h"
#include "bench_support.h"
#include "log/log_view.h"
#include "platform/gui/application.h"
#include "platform/gui/labeled_edit.h"

namespace vornapax::bench {

class TStallProbe {
 public:
  struct TSample {
    double LateUs = 0;   ///< due time to the start of the timer's handler
    double TotalUs = 0;  ///< due time to the help text in the log
    bool Found = false;
  };

  /// probes == 0: probes until the object goes; onDone runs after the last probe.
  TStallProbe(app::TMForm& form, std::chrono::milliseconds interval, int probes,
              std::function<void()> onDone = {})
      : FForm(form), FInterval(interval), FProbes(probes), FOnDone(std::move(onDone)) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Fire(); });
  }

  void Start(std::chrono::milliseconds firstDelay) {
    FDue = TClock::now() + firstDelay;
    Arm();
  }

  const std::vector<TSample>& Samples() const { return FSamples; }

  /// One line of figures, in microseconds.
  std::string Summary(const std::string& label) const {
    std::vector<double> late;
    std::vector<double> total;
    int missing = 0;
    for (const TSample& sample : FSamples) {
      late.push_back(sample.LateUs);
      total.push_back(sample.TotalUs);
      if (!sample.Found) ++missing;
    }
    const double lateP50 = Percentile(late, 0.50);  // sorts: back() is the maximum
    const double lateP99 = Percentile(late, 0.99);
    const double totalP50 = Percentile(total, 0.50);
    const double totalP99 = Percentile(total, 0.99);
    const double lateMax = late.empty() ? 0.0 : late.back();
    const double totalMax = total.empty() ? 0.0 : total.back();
    char text[320];
    std::snprintf(
        text, sizeof text,
        "%-22s probes=%zu  timer late: p50 %.0f, p99 %.0f, max %.0f us   help in log: p50 %.0f, "
        "p99 %.0f, max %.0f us   missing=%d",
        label.c_str(), FSamples.size(), lateP50, lateP99, lateMax, totalP50, totalP99, totalMax,
        missing);
    return text;
  }

 private:
  // The help text: 20 lines, an empty one, the credit line and an empty one; "_help_"
  // is its second line.
  static constexpr int HelpBlock = 23;

  void Arm() {
    const double leftMs = std::chrono::duration<double, std::milli>(FDue - TClock::now()).count();
    FTimer.start(static_cast<int>(std::max(0.0, std::ceil(leftMs))));
  }

  void Fire() {
    const TClock::time_point fired = TClock::now();
    FForm.EditCommand->setText(QStringLiteral("help"));
    gui::Application::Guard([this] { FForm.BtnSendCommandClick(); });
    const log::TLogView& log = *FForm.Logger;
    const int at = log.LineCount() - HelpBlock + 1;
    const bool found = at >= 0 && log.Line(at) == QStringLiteral("_help_");
    const TClock::time_point shown = TClock::now();
    FSamples.push_back(
        {std::max(0.0, Micros(fired - FDue)), std::max(0.0, Micros(shown - FDue)), found});

    if (FProbes > 0 && static_cast<int>(FSamples.size()) >= FProbes) {
      if (FOnDone) FOnDone();
      return;
    }
    FDue += FInterval;
    while (FDue < shown) FDue += FInterval;  // a probe that is already overdue is skipped
    Arm();
  }

  app::TMForm& FForm;
  const std::chrono::milliseconds FInterval;
  const int FProbes;
  std::function<void()> FOnDone;
  QTimer FTimer;
  TClock::time_point FDue;
  std::vector<TSample> FSamples;
};

}  // namespace vornapax::bench

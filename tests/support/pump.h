// The kit's part for tests that run an event loop: the pump that lets the UI thread
// carry out what waits for it while a test waits (see support/loopback.h).
#pragma once

#include <QCoreApplication>

#include "support/loopback.h"

namespace vornapax::test {

/// Carries out the events that are waiting, for at most about 5 ms.
inline void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

}  // namespace vornapax::test

// Qt's own pool threads, started once and kept for the whole run.
#pragma once

namespace vornapax::gui {

/// Starts every thread of Qt's global thread pool now and keeps them for the whole run
/// (they never expire). Qt's painting hands parts of a fill to that pool and waits for
/// them; a pool thread that cannot be started (the user's, the cgroup's or the system's
/// threads, or the memory maps, all taken) leaves its part waiting for ever, and the
/// window with it. Threads that already run need nothing more. Call once, after the
/// application object exists and before the listener starts; it waits at most a second
/// for the threads to run. Whether all of them run.
bool KeepQtThreads();

}  // namespace vornapax::gui

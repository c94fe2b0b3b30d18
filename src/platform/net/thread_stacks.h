// Stacks for connection threads, kept for the next thread instead of handed back.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace vornapax::net {

/// A thread whose stack the C library made has that stack given back to the system when
/// it ends (madvise), and the system must then flush the memory maps of every core the
/// program runs on: with a thread per connection that cost more than all the rest of a
/// connection. Stacks of our own are left alone; this keeps the ones whose threads have
/// been joined, for the next threads.
class TThreadStacks {
 public:
  static constexpr std::size_t Kept = 256;  ///< free stacks beyond these are unmapped
#if defined(__SANITIZE_THREAD__)
  static constexpr std::size_t ThreadLocalRoom = 2 * 1024 * 1024;  // its own, about 900 KB
#else
  static constexpr std::size_t ThreadLocalRoom = 64 * 1024;
#endif

  /// Stacks of size bytes for the thread's own use; the thread-local storage that the C
  /// library places at the top of a stack comes on top of that.
  explicit TThreadStacks(std::size_t size) : FSize(size + ThreadLocalRoom) {}
  ~TThreadStacks();
  TThreadStacks(const TThreadStacks&) = delete;
  TThreadStacks& operator=(const TThreadStacks&) = delete;

  std::size_t Size() const noexcept { return FSize; }
  /// A stack of Size() bytes with a guard page below it, or nullptr when no memory is left.
  void* Take();
  /// stack came from Take(), and no thread uses it any more (it has been joined).
  void Give(void* stack);

 private:
  const std::size_t FSize;
  std::mutex FLock;
  std::vector<void*> FFree;
};

}  // namespace vornapax::net

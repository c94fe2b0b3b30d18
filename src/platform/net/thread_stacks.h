// Stacks for connection threads, kept for the next thread instead of handed back.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

// ThreadSanitizer as GCC tells it, and as clang does.
#if defined(__SANITIZE_THREAD__)
#define VORNAPAX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORNAPAX_THREAD_SANITIZER 1
#endif
#endif

namespace vornapax::net {

/// A thread whose stack the C library made has that stack given back to the system when
/// it ends (madvise), and the system must then flush the memory maps of every core the
/// program runs on: with a thread per connection that cost more than all the rest of a
/// connection. Stacks of our own are left alone; this keeps the ones whose threads have
/// been joined, for the next threads.
class TThreadStacks {
 public:
  static constexpr std::size_t Kept = 256;  ///< free stacks beyond these are unmapped
#if defined(VORNAPAX_THREAD_SANITIZER)
  static constexpr std::size_t ThreadLocalRoom = 2 * 1024 * 1024;  // its own, about 900 KB
#else
  static constexpr std::size_t ThreadLocalRoom = 64 * 1024;
#endif

  /// Stacks of Size() = size + ThreadLocalRoom bytes: the thread-local storage that the C
  /// library places at the top of a stack and the guard page at its bottom both come out
  /// of ThreadLocalRoom, so that about size bytes are the thread's own.
  explicit TThreadStacks(std::size_t size);
  ~TThreadStacks();
  TThreadStacks(const TThreadStacks&) = delete;
  TThreadStacks& operator=(const TThreadStacks&) = delete;

  std::size_t Size() const noexcept { return FSize; }
  /// A stack of Size() bytes whose lowest page is a guard page (PROT_NONE, counted in
  /// Size()), or nullptr when no memory is left.
  void* Take() noexcept;
  /// stack came from Take(), and no thread uses it any more (it has been joined).
  /// Never fails: the room for the free stacks is there from the start.
  void Give(void* stack) noexcept;

  /// Stacks mapped now: the free ones and those that threads use or have not been
  /// joined yet.
  std::size_t Mapped() const noexcept;
  /// Free stacks, kept for the next threads (at most Kept).
  std::size_t Free() const noexcept;
  /// Stacks mapped now by every pool of the process; each is two memory maps.
  static std::size_t MappedInProcess() noexcept {
    return FMappedInProcess.load(std::memory_order_relaxed);
  }

 private:
  static inline std::atomic<std::size_t> FMappedInProcess{0};

  const std::size_t FSize;
  mutable std::mutex FLock;
  std::vector<void*> FFree;  // its capacity is Kept from the start
  std::size_t FMapped = 0;
};

}  // namespace vornapax::net

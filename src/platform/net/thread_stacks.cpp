#include "platform/net/thread_stacks.h"

#include <sys/mman.h>
#include <unistd.h>

namespace vornapax::net {

TThreadStacks::TThreadStacks(std::size_t size) : FSize(size + ThreadLocalRoom) {
  FFree.reserve(Kept);
}

TThreadStacks::~TThreadStacks() {
  for (void* stack : FFree) ::munmap(stack, FSize);
  FMappedInProcess.fetch_sub(FFree.size(), std::memory_order_relaxed);
}

void* TThreadStacks::Take() noexcept {
  {
    std::lock_guard lock(FLock);
    if (!FFree.empty()) {
      void* stack = FFree.back();
      FFree.pop_back();
      return stack;
    }
  }
  void* stack = ::mmap(nullptr, FSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  // The lowest page of the mapping can be neither read nor written, so that a thread
  // that overruns its stack faults instead of writing into whatever lies below.
  if (::mprotect(stack, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE) != 0) {
    ::munmap(stack, FSize);
    return nullptr;
  }
  FMappedInProcess.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(FLock);
  ++FMapped;
  return stack;
}

void TThreadStacks::Give(void* stack) noexcept {
  {
    std::lock_guard lock(FLock);
    if (FFree.size() < Kept) {
      FFree.push_back(stack);  // within the capacity reserved at the start
      return;
    }
    --FMapped;
  }
  ::munmap(stack, FSize);
  FMappedInProcess.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t TThreadStacks::Mapped() const noexcept {
  std::lock_guard lock(FLock);
  return FMapped;
}

std::size_t TThreadStacks::Free() const noexcept {
  std::lock_guard lock(FLock);
  return FFree.size();
}

}  // namespace vornapax::net

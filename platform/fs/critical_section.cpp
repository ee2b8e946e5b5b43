#include "platform/fs/critical_section.hpp"

#include <shared_mutex>

namespace zelctl::platform::fs {
namespace {

// Sections share it; the ending process takes it whole and never gives it
// back. Never destroyed, so that it outlives every thread.
std::shared_mutex& sections() {
  static auto* mutex = new std::shared_mutex;
  return *mutex;
}

}  // namespace

CriticalSection::CriticalSection() { sections().lock_shared(); }

CriticalSection::~CriticalSection() { sections().unlock_shared(); }

void WaitForCriticalSections() { sections().lock(); }

}  // namespace zelctl::platform::fs

// Waiting in tests for what other processes do in their own time: a
// condition asked again and again until it holds or a deadline passes.
#pragma once

#include <chrono>
#include <thread>

namespace varnel::test {

// Asks `holds` every `step` until it gives true (then true), or gives false
// once `deadline` has passed.
template <typename Condition>
bool eventually(Condition holds, std::chrono::milliseconds deadline,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace varnel::test

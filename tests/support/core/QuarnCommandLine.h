// A quarn command line held in strings, with the run state that quarn's
// pieces take, for tests that drive those pieces in-process. A target that
// uses this header links quarn-core.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "RunState.h"

namespace varnel::test {

// A command line whose strings live as long as this object, with a run state
// whose cursor starts at `cursor`. No service manager is set.
class CommandLine {
 public:
  CommandLine(std::vector<std::string> args, int cursor) : args_(std::move(args)) {
    for (std::string& arg : args_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
    state.argc = static_cast<int>(args_.size());
    state.argv = pointers_.data();
    state.cursor = cursor;
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  quarn::RunState state;

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

}  // namespace varnel::test

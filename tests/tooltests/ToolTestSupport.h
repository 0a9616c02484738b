// Helpers for the in-process tests of quarn's pieces: a text stream that
// keeps what is written, a parcel's rendering, and a run state over a
// command line held in strings.
#pragma once

#include <string>
#include <vector>

#include "RunState.h"
#include "varnel/Parcel.h"
#include "varnel/TextOutput.h"

namespace quarn::testing {

class StringOutput final : public varnel::TextOutput {
 public:
  varnel::status_t writeText(const char* text, size_t len) override {
    text_.append(text, len);
    return varnel::OK;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The parcel as print renders it.
inline std::string rendering(const varnel::Parcel& parcel) {
  StringOutput out;
  parcel.print(out, 0);
  return out.text();
}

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

  RunState state;

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

}  // namespace quarn::testing

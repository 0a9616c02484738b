// Fuzz target: quarn's call-argument walk on arbitrary argument vectors. The
// input, split at NUL bytes, is the command line after CODE. The walk must
// stop inside the arguments, succeed only having taken them all, flag every
// failure with status 10 and the usage text, and leave a well-formed request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CallCommand.h"
#include "RunState.h"
#include "varnel/Parcel.h"
#include "varnel/TextOutput.h"

namespace {

class NullOutput final : public varnel::TextOutput {
 public:
  varnel::status_t writeText(const char*, size_t) override { return varnel::OK; }
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  quarn::RunState state;
  state.argc = static_cast<int>(words.size());
  state.argv = argv.data();
  varnel::Parcel request;
  quarn::writeCallArguments(request, state);

  check(state.cursor >= 0 && state.cursor <= state.argc);
  if (state.exitStatus == quarn::kExitSuccess) {
    check(!state.usageRequested && state.cursor == state.argc);
  } else {
    check(state.exitStatus == quarn::kExitBadArguments && state.usageRequested);
  }
  varnel::Parcel decoded;
  check(decoded.setData(request.data(), request.dataSize()) == varnel::OK);
  check(decoded.itemCount() == request.itemCount());
  NullOutput out;
  request.print(out, 0);
  return 0;
}

// Micro-benchmarks of what dominates quarn's cost: a round trip to a service,
// a lookup, building and reading a typical request, and printing a large
// reply. The round trips run against a live varneld and demo-services.
#include <benchmark/benchmark.h>

#include <memory>

#include "LivePeers.h"
#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/ServiceManager.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"

using namespace varnel;

namespace {

// Started once, on first use, and stopped when the program exits.
bench::LivePeers& peers() {
  static bench::LivePeers live(10000);
  return live;
}

class NullOutput final : public TextOutput {
 public:
  status_t writeText(const char* /*text*/, size_t len) override {
    written += len;
    return OK;
  }
  size_t written = 0;
};

void writeTypicalRequest(Parcel* request, const String16& token, const String16& text) {
  request->writeInterfaceToken(token);
  request->writeInt32(5);
  request->writeString16(text);
  request->writeStrongVarnel(nullptr);
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  if (!peers().ok()) return state.SkipWithError("no live peers");
  sp<IVarnel> echo = defaultServiceManager()->lookupService(String16("echo"));
  const String16 token("varnel.demo.IEcho");
  const String16 text("hi");
  for (auto _ : state) {
    Parcel request;
    Parcel reply;
    writeTypicalRequest(&request, token, text);
    if (echo->invoke(1, request, &reply) != OK) return state.SkipWithError("invoke failed");
    benchmark::DoNotOptimize(reply.dataSize());
  }
}
BENCHMARK(BM_InvokeRoundTrip)->UseRealTime();

void BM_LookupService(benchmark::State& state) {
  if (!peers().ok()) return state.SkipWithError("no live peers");
  sp<ServiceManager> manager = defaultServiceManager();
  const String16 name("echo.5000");
  for (auto _ : state) {
    sp<IVarnel> service = manager->lookupService(name);
    if (service == nullptr) return state.SkipWithError("lookup failed");
  }
}
BENCHMARK(BM_LookupService)->UseRealTime();

void BM_EnumerateServices(benchmark::State& state) {
  if (!peers().ok()) return state.SkipWithError("no live peers");
  sp<ServiceManager> manager = defaultServiceManager();
  for (auto _ : state) {
    Vector<String16> names = manager->enumerateServices();
    if (names.size() < 10000) return state.SkipWithError("enumeration incomplete");
  }
}
BENCHMARK(BM_EnumerateServices)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a listing costs besides the interface queries: a fresh handle
// enumerates every name and looks each one up (from the shared registry once
// the handle has mapped it).
void BM_EnumerateAndLookUpEveryName(benchmark::State& state) {
  if (!peers().ok()) return state.SkipWithError("no live peers");
  for (auto _ : state) {
    sp<ServiceManager> manager = connectServiceManager(peers().address().c_str());
    const Vector<String16> names = manager->enumerateServices();
    for (const String16& name : names) {
      if (manager->lookupService(name) == nullptr) return state.SkipWithError("lookup failed");
    }
    state.counters["names"] = static_cast<double>(names.size());
  }
}
BENCHMARK(BM_EnumerateAndLookUpEveryName)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParcelWriteAndRead(benchmark::State& state) {
  const String16 token("varnel.demo.IEcho");
  const String16 text("hello");
  for (auto _ : state) {
    Parcel request;
    writeTypicalRequest(&request, token, text);
    Parcel received;
    received.setData(request.data(), request.dataSize());
    String16 name;
    int32_t number = 0;
    String16 string;
    sp<IVarnel> object;
    received.readInterfaceToken(&name);
    received.readInt32(&number);
    received.readString16(&string);
    received.readStrongVarnel(&object);
    benchmark::DoNotOptimize(number);
  }
}
BENCHMARK(BM_ParcelWriteAndRead);

void BM_PrintLargeParcel(benchmark::State& state) {
  Parcel parcel;
  const String16 text("a string with \"quotes\" and \u00e9");
  for (int i = 0; i < 10000; ++i) {
    parcel.writeInt32(i);
    parcel.writeString16(text);
  }
  NullOutput out;
  for (auto _ : state) parcel.print(out, 0);
  state.SetBytesProcessed(static_cast<int64_t>(out.written));
}
BENCHMARK(BM_PrintLargeParcel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

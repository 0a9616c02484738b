// Fuzz target: arbitrary bytes as a peer's parcel. setData must accept
// exactly the well-formed ones; an accepted parcel must read back item by
// item with the matching read, refuse every other read without moving, and
// print; a refused one must be left empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"

using namespace varnel;

namespace {

// Counts what print writes, and checks that it is printable ASCII alone.
class CountingOutput final : public TextOutput {
 public:
  status_t writeText(const char* text, size_t len) override {
    for (size_t i = 0; i < len; ++i) {
      if (text[i] < 0x20 || text[i] > 0x7E) std::abort();
    }
    written += len;
    return OK;
  }
  size_t written = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

// Every read but the one matching `type` fails with BAD_TYPE (or, for the
// object read of a non-object, the same) and leaves the position alone.
void expectOtherReadsRefused(const Parcel& parcel, Parcel::ItemType type) {
  int32_t number = 0;
  String16 text;
  sp<IVarnel> object;
  if (type != Parcel::ItemType::Int32) check(parcel.readInt32(&number) == BAD_TYPE);
  if (type != Parcel::ItemType::String16) {
    check(parcel.readString16(&text) == BAD_TYPE);
    check(parcel.readString16().empty());
  }
  if (type != Parcel::ItemType::InterfaceToken) {
    check(parcel.readInterfaceToken(&text) == BAD_TYPE);
    check(!parcel.enforceInterface(String16("x")));
  }
  if (type != Parcel::ItemType::Object && type != Parcel::ItemType::NullObject) {
    check(parcel.readStrongVarnel(&object) == BAD_TYPE);
  }
  check(parcel.nextItemType() == type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Parcel parcel;
  const status_t status = parcel.setData(data, size);
  CountingOutput out;
  parcel.print(out, 0);
  if (status != OK) {
    check(status == BAD_VALUE || status == FRAME_TOO_LARGE);
    check(parcel.empty() && parcel.dataSize() == 0);
    check(parcel.nextItemType() == Parcel::ItemType::None);
    return 0;
  }
  check(parcel.dataSize() == size);
  check(out.written >= 8);  // "Parcel()" at least

  // Each item through its own read.
  size_t items = 0;
  for (Parcel::ItemType type = parcel.nextItemType(); type != Parcel::ItemType::None;
       type = parcel.nextItemType()) {
    expectOtherReadsRefused(parcel, type);
    int32_t number = 0;
    String16 text;
    sp<IVarnel> object;
    switch (type) {
      case Parcel::ItemType::Int32: check(parcel.readInt32(&number) == OK); break;
      case Parcel::ItemType::String16: check(parcel.readString16(&text) == OK); break;
      case Parcel::ItemType::InterfaceToken: check(parcel.readInterfaceToken(&text) == OK); break;
      case Parcel::ItemType::NullObject:
        check(parcel.readStrongVarnel(&object) == OK && object == nullptr);
        break;
      case Parcel::ItemType::Object:
        // Bytes alone reach no object: a reference is bound to one only
        // where a parcel enters the process.
        check(parcel.readStrongVarnel(&object) == NAME_NOT_FOUND && object == nullptr);
        check(parcel.skipItem() == OK);
        break;
      case Parcel::ItemType::None: break;
    }
    ++items;
  }
  check(items == parcel.itemCount());
  int32_t number = 0;
  check(parcel.readInt32(&number) == NOT_ENOUGH_DATA);
  check(parcel.skipItem() == NOT_ENOUGH_DATA);

  // Skipping walks the same items; a copy holds the same bytes.
  parcel.rewind();
  size_t skipped = 0;
  while (parcel.skipItem() == OK) ++skipped;
  check(skipped == items);
  Parcel copy;
  check(copy.appendItems(parcel) == OK);
  check(copy.dataSize() == size && copy.itemCount() == items);
  return 0;
}

// Parcel: round trips of every item type through the encoded bytes, refusal
// of malformed and truncated input, reads that do not fit, and the size cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "RawParcel.h"
#include "RuntimeParts.h"
#include "LiveTest.h"
#include "StringOutput.h"

namespace varnel::unit {
namespace {

using namespace test;
using Type = Parcel::ItemType;
using test::PrintTo;

// One item to write and expect back (an int32's text and other items' value
// are left empty).
struct Item {
  Type type;
  // Compared with the int32 read back; expectItem's local starts at 0, so every item that is not
  // an int32 must leave this at 0.
  int32_t value = 0;
  // Compared with the view of the string read back; expectItem's String16 starts empty, so int32
  // and null items leave this empty.
  std::u16string text = {};
};

// Picks the writer for the item's type and passes its status through; NullObject is written as
// writeStrongVarnel(nullptr), and any other type, Object included, gives BAD_VALUE without writing
// anything.
status_t writeItem(Parcel& parcel, const Item& item) {
  switch (item.type) {
    case Type::InterfaceToken: return parcel.writeInterfaceToken(String16(item.text));
    case Type::Int32: return parcel.writeInt32(item.value);
    case Type::String16: return parcel.writeString16(String16(item.text));
    case Type::NullObject: return parcel.writeStrongVarnel(nullptr);
    default: return BAD_VALUE;
  }
}

// The type is checked first and then the matching reader runs; since every output starts empty and
// all three are compared after the read, a reader that fills the wrong output or yields a non-null
// object for a null item fails here.
void expectItem(const Parcel& parcel, const Item& item) {
  ASSERT_EQ(parcel.nextItemType(), item.type);
  int32_t value = 0;
  String16 text;
  sp<IVarnel> object = sp<IVarnel>(nullptr);
  switch (item.type) {
    case Type::InterfaceToken: ASSERT_EQ(parcel.readInterfaceToken(&text), OK); break;
    case Type::Int32: ASSERT_EQ(parcel.readInt32(&value), OK); break;
    case Type::String16: ASSERT_EQ(parcel.readString16(&text), OK); break;
    case Type::NullObject: ASSERT_EQ(parcel.readStrongVarnel(&object), OK); break;
    default: FAIL() << "unexpected item type";
  }
  EXPECT_EQ(value, item.value);
  EXPECT_EQ(text.view(), item.text);
  EXPECT_EQ(object, nullptr);
}

// Every item type, with strings of each padding length, embedded NULs,
// non-ASCII text and surrogates both paired and lone.
const std::vector<Item>& everyKindOfItem() {
  // Strings of zero to three units give every remainder before the next four-byte word, and the
  // empty token after the null shows that a token is read anywhere, not only first; the static
  // keeps one vector, so indexes agree across calls.
  static const std::vector<Item> items = {
      {Type::InterfaceToken, 0, u"varnel.test.IThing"}, {Type::Int32, 0}, {Type::Int32, INT32_MIN},
      {Type::Int32, INT32_MAX}, {Type::Int32, -1}, {Type::String16, 0, u""},
      {Type::String16, 0, u"a"}, {Type::String16, 0, u"ab"}, {Type::String16, 0, u"abc"},
      {Type::String16, 0, std::u16string(u"\0x\0", 3)},
      {Type::String16, 0, u"\u00e9\u20ac\ufffd\uffff"},
      {Type::String16, 0, u"\xd83d\xde00 \xd800 \xdfff"}, {Type::NullObject},
      {Type::InterfaceToken, 0, u""}, {Type::String16, 0, std::u16string(1000, u'z')},
  };
  return items;
}

TEST(ParcelRoundTrip, EveryItemTypeSurvivesTheEncodedBytes) {
  Parcel original;
  for (const Item& item : everyKindOfItem()) ASSERT_EQ(writeItem(original, item), OK);
  ASSERT_EQ(original.itemCount(), everyKindOfItem().size());
  // Every item, strings included, is padded to whole four-byte words, so the total stays a
  // multiple of 4.
  EXPECT_EQ(original.dataSize() % 4, 0u);

  Parcel copy;
  copy.writeInt32(99);  // replaced by setData
  ASSERT_EQ(copy.setData(original.data(), original.dataSize()), OK);
  EXPECT_EQ(copy.itemCount(), original.itemCount());
  // setData takes the bytes as they are, so the copy's bytes and rendering match the original.
  EXPECT_EQ(bytesOf(copy), bytesOf(original));
  EXPECT_EQ(rendering(copy), rendering(original));

  // Both parcels are read to the end, and rewind must bring each back to the first item; the
  // parcels are const here, so reading and rewinding move only the read position.
  for (const Parcel* parcel : {&original, &copy}) {
    for (size_t i = 0; i < everyKindOfItem().size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i));
      expectItem(*parcel, everyKindOfItem()[i]);
    }
    // Past the last item nextItemType gives None rather than an error.
    EXPECT_EQ(parcel->nextItemType(), Type::None);
    parcel->rewind();
    expectItem(*parcel, everyKindOfItem()[0]);
  }
}

TEST(ParcelRoundTrip, CopiesAndAppendedItemsReadTheSame) {
  Parcel first;
  first.writeInterfaceToken(String16("t"));
  first.writeInt32(7);
  Parcel second;
  second.writeString16(String16("s"));
  second.writeStrongVarnel(nullptr);

  Parcel joined = first;
  ASSERT_EQ(joined.appendItems(second), OK);
  EXPECT_EQ(joined.itemCount(), 4u);
  EXPECT_EQ(rendering(joined), "Parcel(token \"t\", int32 7, string16 \"s\", null)");
  // The copy is independent of its source.
  EXPECT_EQ(rendering(first), "Parcel(token \"t\", int32 7)");
  // Appending an empty parcel succeeds and adds no item.
  ASSERT_EQ(joined.appendItems(Parcel()), OK);
  EXPECT_EQ(joined.itemCount(), 4u);
}

// A reference with an "@" address and number 7 is accepted by setData and rendered with both
// values, but can only be read as an object once a runtime has bound the parcel; flattened again,
// it gives back exactly the bytes it came from.
TEST(ParcelRoundTrip, RemoteObjectReferenceIsWrittenBackUnchanged) {
  const std::vector<uint8_t> bytes = RawParcel().object(7, "@varnel-unit-nowhere").bytes();
  Parcel parcel;
  ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), OK);
  EXPECT_EQ(parcel.nextItemType(), Type::Object);
  EXPECT_EQ(rendering(parcel), "Parcel(object \"@varnel-unit-nowhere\" 7)");
  // Bytes alone reach nothing: until the parcel enters the process through
  // the endpoint, the reference has no object behind it.
  sp<IVarnel> object;
  // The failed read leaves the position on the object, so the read after bind finds the same item.
  EXPECT_EQ(parcel.readStrongVarnel(&object), NAME_NOT_FOUND);
  EXPECT_EQ(parcel.nextItemType(), Type::Object);
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  RuntimeAccess::partsOf(*runtime).bind(parcel);
  // After bind the reference reads as a proxy: remoteVarnel is set and localVarnel is null.
  ASSERT_EQ(parcel.readStrongVarnel(&object), OK);
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object->remoteVarnel(), nullptr);
  EXPECT_EQ(object->localVarnel(), nullptr);

  Parcel again;
  ASSERT_EQ(again.writeStrongVarnel(object), OK);
  Parcel flattened;
  ASSERT_EQ(RuntimeAccess::partsOf(*runtime).flatten(again, &flattened), OK);
  EXPECT_EQ(bytesOf(flattened), bytes);
  // Flattening a reference to another address did not need this runtime's endpoint, which stays
  // closed.
  EXPECT_FALSE(RuntimeAccess::partsOf(*runtime).endpoint().isOpen());
}

// Starts `loop` listening, so that its runtime's objects have an address.
void listenWith(ServingLoop& loop) { ASSERT_EQ(loop.listen({.stopOnSignals = false}), OK); }

// Within the process, a local object written twice reads back as the same pointer both times, with
// no runtime at all; only flattening gives it an address, and binding the flattened bytes maps the
// reference back to the original object.
TEST(ParcelRoundTrip, LocalObjectReadBackInItsOwnProcessIsTheSameObject) {
  sp<IVarnel> thing = sp<Unserved>::make();
  Parcel parcel;
  ASSERT_EQ(parcel.writeStrongVarnel(thing), OK);
  ASSERT_EQ(parcel.writeStrongVarnel(thing), OK);
  sp<IVarnel> first;
  sp<IVarnel> second;
  ASSERT_EQ(parcel.readStrongVarnel(&first), OK);
  ASSERT_EQ(parcel.readStrongVarnel(&second), OK);
  EXPECT_EQ(first, thing);
  EXPECT_EQ(second, thing);
  // The object gets an address only when the parcel leaves the process, and
  // only through an endpoint a serving loop opened: writing opens nothing.
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  Parcel joined;
  joined.writeInt32(5);
  ASSERT_EQ(joined.appendItems(parcel), OK);
  Parcel wire;
  // With no serving loop there is no endpoint yet, so flatten gives NOT_SERVING and the object
  // gets no address.
  EXPECT_EQ(RuntimeAccess::partsOf(*runtime).flatten(joined, &wire), NOT_SERVING);
  ServingLoop loop(runtime);
  ASSERT_NO_FATAL_FAILURE(listenWith(loop));
  // A copy behind other items still holds it.
  ASSERT_EQ(RuntimeAccess::partsOf(*runtime).flatten(joined, &wire), OK);
  const std::string address = RuntimeAccess::partsOf(*runtime).endpoint().address();
  // Both writes of thing carry the same number, 1, and the listening loop's address.
  EXPECT_EQ(rendering(wire), "Parcel(int32 5, object \"" + address + "\" 1, object \"" + address +
                                 "\" 1)");
  Parcel arrived;
  ASSERT_EQ(arrived.setData(wire.data(), wire.dataSize()), OK);
  RuntimeAccess::partsOf(*runtime).bind(arrived);
  int32_t five = 0;
  // The int32 ahead of the object is read first so that the position reaches the reference.
  ASSERT_EQ(arrived.readInt32(&five), OK);
  ASSERT_EQ(arrived.readStrongVarnel(&first), OK);
  EXPECT_EQ(first, thing);
}

TEST(ParcelRoundTrip, AHeldObjectNeverComesInFromOutside) {
  // type Object, number 0, no address: how a parcel holds an object inside
  // the process, and malformed in bytes from outside.
  const uint32_t words[3] = {5, 0, 0};
  Parcel parcel;
  // The refusal also leaves the parcel empty.
  EXPECT_EQ(parcel.setData(reinterpret_cast<const uint8_t*>(words), sizeof words), BAD_VALUE);
  EXPECT_TRUE(parcel.empty());
}

// A reference with this process's own address but an unknown number is refused by
// readStrongVarnel, which leaves the output null and the position on the object.
TEST(ParcelRoundTrip, ReferenceToUnknownObjectOfThisProcessIsRefusedWithoutMoving) {
  sp<IVarnel> thing = sp<Unserved>::make();
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  ServingLoop loop(runtime);
  ASSERT_NO_FATAL_FAILURE(listenWith(loop));
  Parcel written;
  ASSERT_EQ(written.writeStrongVarnel(thing), OK);
  Parcel own;
  ASSERT_EQ(RuntimeAccess::partsOf(*runtime).flatten(written, &own), OK);
  // The same address with an object number this process never handed out.
  std::vector<uint8_t> bytes = bytesOf(own);
  const uint32_t unknown = 0x7FFFFFF0;
  // The object number is the second word of the item, at byte offset 4 after the type word;
  // changing only it keeps the bytes well formed, so setData still accepts them.
  std::memcpy(bytes.data() + 4, &unknown, 4);
  Parcel parcel;
  ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), OK);
  RuntimeAccess::partsOf(*runtime).bind(parcel);
  sp<IVarnel> object;
  EXPECT_NE(parcel.readStrongVarnel(&object), OK);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(parcel.nextItemType(), Type::Object);
}

// Gives `parcel` an item first, so that the test sees setData empty it.
status_t setFrom(Parcel& parcel, const std::vector<uint8_t>& bytes) {
  parcel.writeInt32(1);
  // An exactly sized copy on the heap, so that a sanitizer sees any overread.
  std::vector<uint8_t> exact(bytes);
  // An empty vector's data() may or may not be null, so an explicit nullptr makes the empty case
  // take the null-with-size-zero path that setData accepts.
  return parcel.setData(exact.empty() ? nullptr : exact.data(), exact.size());
}

// Every way of looking at a parcel must show it empty: no items, no bytes, type None, rendering
// "Parcel()", and an int32 read gives NOT_ENOUGH_DATA rather than BAD_TYPE.
void expectEmpty(const Parcel& parcel) {
  EXPECT_TRUE(parcel.empty());
  EXPECT_EQ(parcel.itemCount(), 0u);
  EXPECT_EQ(parcel.dataSize(), 0u);
  EXPECT_EQ(parcel.nextItemType(), Type::None);
  EXPECT_EQ(rendering(parcel), "Parcel()");
  int32_t value = 0;
  EXPECT_EQ(parcel.readInt32(&value), NOT_ENOUGH_DATA);
}

TEST(ParcelMalformed, EveryTruncationIsRefusedUnlessItEndsOnAnItem) {
  Parcel original;
  // The byte size after each item, starting at 0; a prefix is valid exactly when its length is one
  // of these. The object item is added as raw bytes, since writeItem cannot write one.
  std::vector<size_t> boundaries = {0};
  for (const Item& item : everyKindOfItem()) {
    ASSERT_EQ(writeItem(original, item), OK);
    boundaries.push_back(original.dataSize());
  }
  const std::vector<uint8_t> object = RawParcel().object(3, "@x").bytes();
  std::vector<uint8_t> bytes = bytesOf(original);
  bytes.insert(bytes.end(), object.begin(), object.end());
  boundaries.push_back(bytes.size());

  // Every prefix from zero bytes up to the whole buffer.
  for (size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE("first " + std::to_string(size) + " bytes");
    Parcel parcel;
    const status_t status =
        setFrom(parcel, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
    size_t items = 0;
    while (items < boundaries.size() && boundaries[items] < size) ++items;
    if (items < boundaries.size() && boundaries[items] == size) {
      ASSERT_EQ(status, OK);
      EXPECT_EQ(parcel.itemCount(), items);
      EXPECT_EQ(parcel.dataSize(), size);
    } else {
      // A refused prefix also discards the int32 setFrom wrote beforehand.
      ASSERT_EQ(status, BAD_VALUE);
      expectEmpty(parcel);
    }
  }
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

class ParcelMalformedInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ParcelMalformedInput, IsRefusedAndLeavesTheParcelEmpty) {
  Parcel parcel;
  EXPECT_EQ(setFrom(parcel, GetParam().bytes), BAD_VALUE);
  expectEmpty(parcel);
}

// Each case breaks one rule of the byte format: a type word of 0, 6 or more, a length that is not
// whole words, a value or count word missing, a string unit count running past the end or
// overflowing into a huge byte count, padding missing, or an object address that is empty, too
// long, cut short, unpadded or holding a NUL.
const MalformedCase kMalformedCases[] = {
    {"TypeZero", RawParcel().word(0).bytes()},
    {"TypeSix", RawParcel().word(6).word(0).bytes()},
    {"TypeAllOnes", RawParcel().word(0xFFFFFFFF).word(0).bytes()},
    {"BadTypeAfterGoodItem", RawParcel().int32(5).word(0x100).bytes()},
    {"OneByte", {2}}, {"TwoBytes", {2, 0}}, {"ThreeBytes", {2, 0, 0}},
    {"Int32WithoutValue", RawParcel().word(2).bytes()},
    {"Int32ThenOddByte", RawParcel().int32(1).raw(std::string(1, '\0')).bytes()},
    {"Int32ThenTwoBytes", RawParcel().int32(1).raw(std::string(2, '\0')).bytes()},
    {"Int32ThenThreeBytes", RawParcel().int32(1).raw(std::string(3, '\0')).bytes()},
    {"NullThenOddByte", RawParcel().null().raw(std::string(1, '\0')).bytes()},
    {"StringWithoutCount", RawParcel().word(3).bytes()},
    {"StringCountAllOnes", RawParcel().word(3).word(0xFFFFFFFF).bytes()},
    {"StringCountOverflowsBytes", RawParcel().word(3).word(0x80000000).word(0).word(0).bytes()},
    {"StringCountOneTooMany", RawParcel().word(3).word(3).units(u"ab").bytes()},
    {"StringMissingPadding", RawParcel().word(3).word(1).raw(std::string_view("a\0", 2)).bytes()},
    {"TokenCountHuge", RawParcel().word(1).word(0x7FFFFFFF).word(0).bytes()},
    {"ObjectWithoutLength", RawParcel().word(5).word(1).bytes()},
    {"ObjectAddressEmpty", RawParcel().word(5).word(1).word(0).bytes()},
    {"ObjectAddressTooLong", RawParcel().object(1, std::string(108, 'a')).bytes()},
    {"ObjectAddressLengthHuge", RawParcel().word(5).word(1).word(0xFFFFFFFF).raw("@abc").bytes()},
    {"ObjectAddressShort", RawParcel().word(5).word(1).word(5).raw("@abc").bytes()},
    {"ObjectAddressMissingPadding", RawParcel().word(5).word(1).word(5).raw("@abcd").bytes()},
    {"ObjectAddressWithNul", RawParcel().object(1, std::string_view("@a\0b", 4)).bytes()},
    {"ObjectAddressEndingInNul", RawParcel().object(1, std::string_view("@ab\0", 4)).bytes()},
    {"ObjectAddressOnlyNul", RawParcel().object(1, std::string_view("\0", 1)).bytes()}};
INSTANTIATE_TEST_SUITE_P(Cases, ParcelMalformedInput, ::testing::ValuesIn(kMalformedCases),
                         caseName);

// An address of exactly kMaxAddressLength bytes, counting the leading "@", is accepted: the other
// side of ObjectAddressTooLong above.
TEST(ParcelMalformed, LongestObjectAddressIsAccepted) {
  const std::vector<uint8_t> bytes =
      RawParcel().object(1, "@" + std::string(Parcel::kMaxAddressLength - 1, 'a')).bytes();
  Parcel parcel;
  EXPECT_EQ(parcel.setData(bytes.data(), bytes.size()), OK);
  EXPECT_EQ(parcel.itemCount(), 1u);
}

// A null pointer counts as empty data only with size 0; with a nonzero size it is refused and, as
// with any refusal, the parcel is emptied.
TEST(ParcelMalformed, NullBytesAreEmptyOnlyWhenTheSizeIsZero) {
  Parcel parcel;
  parcel.writeInt32(1);
  EXPECT_EQ(parcel.setData(nullptr, 0), OK);
  EXPECT_TRUE(parcel.empty());
  parcel.writeInt32(1);
  EXPECT_EQ(parcel.setData(nullptr, 8), BAD_VALUE);
  expectEmpty(parcel);
}

// Each reader, and the item type that it accepts.
struct Reader {
  const char* name;
  // The one item type this reader takes; readStrongVarnel is listed under NullObject because the
  // parcels it is tried on hold no objects.
  Type accepts;
  std::function<status_t(const Parcel&)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"readInterfaceToken", Type::InterfaceToken,
       [](const Parcel& p) { String16 s; return p.readInterfaceToken(&s); }},
      {"readInt32", Type::Int32, [](const Parcel& p) { int32_t v; return p.readInt32(&v); }},
      {"readString16", Type::String16,
       [](const Parcel& p) { String16 s; return p.readString16(&s); }},
      {"readStrongVarnel", Type::NullObject,
       [](const Parcel& p) { sp<IVarnel> o; return p.readStrongVarnel(&o); }},
  };
  return all;
}

// Every reader is tried at every position: a matching reader consumes the item and the next type
// follows, any other gives BAD_TYPE and leaves nextItemType on the same item. At position 1,
// readString16 gives BAD_TYPE and the next type is still Int32.
TEST(ParcelReads, WrongTypeGivesBadTypeAndDoesNotMove) {
  const std::vector<Type> layout = {Type::InterfaceToken, Type::Int32, Type::String16,
                                    Type::NullObject};
  const Parcel parcel = RawParcel().token(u"t").int32(4).string16(u"s").null().parcel();

  for (size_t position = 0; position < layout.size(); ++position) {
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(std::string(reader.name) + " at item " + std::to_string(position));
      // The parcel is const, yet rewind and skipItem move its read position, so each trial starts
      // again from the first item.
      parcel.rewind();
      for (size_t i = 0; i < position; ++i) ASSERT_EQ(parcel.skipItem(), OK);
      const bool fits = reader.accepts == layout[position];
      EXPECT_EQ(reader.read(parcel), fits ? OK : BAD_TYPE);
      const Type next = fits ? (position + 1 < layout.size() ? layout[position + 1] : Type::None)
                             : layout[position];
      EXPECT_EQ(parcel.nextItemType(), next);
    }
  }
}

// Once the only item has been read, every reader and skipItem give NOT_ENOUGH_DATA, and the
// returning readString16 gives an empty string, as it does on a new Parcel.
TEST(ParcelReads, PastTheEndGivesNotEnoughData) {
  const Parcel parcel = RawParcel().int32(1).parcel();
  int32_t value = 0;
  ASSERT_EQ(parcel.readInt32(&value), OK);
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.read(parcel), NOT_ENOUGH_DATA);
  }
  EXPECT_EQ(parcel.skipItem(), NOT_ENOUGH_DATA);
  EXPECT_EQ(parcel.readString16().size(), 0u);
  EXPECT_EQ(Parcel().readString16().size(), 0u);
  // The read that fitted is still there after a rewind.
  parcel.rewind();
  EXPECT_EQ(parcel.readInt32(&value), OK);
  EXPECT_EQ(value, 1);
}

// The returning readString16 gives an empty String16 for any other item type and does not move, so
// skipItem is needed to pass such items; after the end it is empty too, so an empty result does
// not tell an empty string from a missing one.
TEST(ParcelReads, ReadString16GivesEmptyForEveryNonStringAndDoesNotMove) {
  const Parcel parcel = RawParcel().token(u"token").int32(3).null().string16(u"text").parcel();
  for (const Type type : {Type::InterfaceToken, Type::Int32, Type::NullObject}) {
    ASSERT_EQ(parcel.nextItemType(), type);
    EXPECT_EQ(parcel.readString16(), String16());
    EXPECT_EQ(parcel.nextItemType(), type);
    ASSERT_EQ(parcel.skipItem(), OK);
  }
  EXPECT_EQ(parcel.readString16(), String16("text"));
  EXPECT_EQ(parcel.readString16(), String16());
}

// enforceInterface reads a token and compares its whole text: a prefix fails, and so does a
// string16 holding the same text. The rewind is needed because the first call consumed the token.
TEST(ParcelReads, EnforceInterfaceChecksTheTokenName) {
  const Parcel parcel = RawParcel().token(u"varnel.test.IThing").parcel();
  EXPECT_TRUE(parcel.enforceInterface(String16("varnel.test.IThing")));
  parcel.rewind();
  EXPECT_FALSE(parcel.enforceInterface(String16("varnel.test.IThin")));
  const Parcel noToken = RawParcel().string16(u"varnel.test.IThing").parcel();
  EXPECT_FALSE(noToken.enforceInterface(String16("varnel.test.IThing")));
}

TEST(ParcelCap, StringPastTheCapIsRefusedAndLeavesTheParcelUnchanged) {
  Parcel parcel;
  parcel.writeInt32(42);
  const std::vector<uint8_t> before = bytesOf(parcel);
  // Header and units of this string alone fill the cap, so with the int32
  // ahead of it the parcel would pass it by eight bytes.
  const std::u16string text(Parcel::kMaxDataSize / 2 - 4, u'x');
  EXPECT_EQ(parcel.writeString16(String16(text)), FRAME_TOO_LARGE);
  // The pointer-and-count writer and the token writer are held to the same cap as writeString16.
  EXPECT_EQ(parcel.writeString16(text.data(), text.size()), FRAME_TOO_LARGE);
  EXPECT_EQ(parcel.writeInterfaceToken(String16(text)), FRAME_TOO_LARGE);
  // A count whose byte size alone passes the cap.
  const std::u16string huge(Parcel::kMaxDataSize / 2 + 1, u'y');
  // Here the byte size comes from the count: (kMaxDataSize / 2 + 1) * 2 = kMaxDataSize + 2, over
  // the cap before any header is counted.
  EXPECT_EQ(parcel.writeString16(huge.data(), huge.size()), FRAME_TOO_LARGE);
  EXPECT_EQ(bytesOf(parcel), before);
  EXPECT_EQ(parcel.itemCount(), 1u);
  int32_t value = 0;
  EXPECT_EQ(parcel.readInt32(&value), OK);
  EXPECT_EQ(value, 42);
}

TEST(ParcelCap, AFullParcelTakesNothingMoreAndCrossesAsOneBuffer) {
  Parcel full;
  // (kMaxDataSize - 16) / 2 units take kMaxDataSize - 16 bytes, plus 8 for the string's type and
  // count words, and the int32's type and value add the last 8, so the parcel ends exactly at the
  // cap.
  ASSERT_EQ(full.writeString16(String16(std::u16string((Parcel::kMaxDataSize - 16) / 2, u'f'))), OK);
  ASSERT_EQ(full.writeInt32(-7), OK);
  ASSERT_EQ(full.dataSize(), Parcel::kMaxDataSize);
  const size_t size = full.dataSize();

  Parcel one;
  one.writeInt32(1);
  // Once the cap is reached, even the smallest items are refused, as is appending, with size and
  // count left unchanged.
  EXPECT_EQ(full.writeInt32(1), FRAME_TOO_LARGE);
  EXPECT_EQ(full.writeStrongVarnel(nullptr), FRAME_TOO_LARGE);
  EXPECT_EQ(full.writeString16(String16()), FRAME_TOO_LARGE);
  EXPECT_EQ(full.writeInterfaceToken(String16()), FRAME_TOO_LARGE);
  EXPECT_EQ(full.appendItems(one), FRAME_TOO_LARGE);
  EXPECT_EQ(full.dataSize(), size);
  EXPECT_EQ(full.itemCount(), 2u);

  // Exactly at the cap, setData takes it; one word more is refused.
  Parcel copy;
  ASSERT_EQ(copy.setData(full.data(), full.dataSize()), OK);
  EXPECT_EQ(copy.itemCount(), 2u);
  std::vector<uint8_t> over = bytesOf(full);
  over.resize(over.size() + 8);
  const uint32_t int32Type = 2;
  // The extra 8 bytes are an int32 type word (2) and a zero value, a well-formed item, so the
  // refusal comes from the size alone and is FRAME_TOO_LARGE rather than BAD_VALUE.
  std::memcpy(over.data() + size, &int32Type, 4);
  EXPECT_EQ(copy.setData(over.data(), over.size()), FRAME_TOO_LARGE);
  // The refused setData also empties copy, which until then held the full parcel.
  expectEmpty(copy);
}

}  // namespace
}  // namespace varnel::unit

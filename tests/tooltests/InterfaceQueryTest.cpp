// The interface-name query against in-process objects.
#include <gtest/gtest.h>

#include <string>

#include "InterfaceQuery.h"
#include "NarrowString.h"
#include "varnel/LocalVarnel.h"
#include "varnel/Parcel.h"

namespace quarn {
namespace {

// An object whose answer to every transaction is set by the test, and which
// records what it was sent.
class ScriptedObject final : public varnel::LocalVarnel {
 public:
  ScriptedObject(varnel::status_t status, const varnel::Parcel& reply)
      : LocalVarnel(varnel::String16("test.IScripted")), status_(status), reply_(reply) {}

  // calls, lastCode and lastRequestItems are set by onInvoke so tests can check what the query
  // sent.
  int calls = 0;
  uint32_t lastCode = 0;
  size_t lastRequestItems = 0;

 protected:
  varnel::status_t onInvoke(uint32_t code, const varnel::Parcel& data, varnel::Parcel* reply,
                            const varnel::CallContext& /*context*/) override {
    ++calls;
    lastCode = code;
    lastRequestItems = data.itemCount();
    // Every call gets the scripted items appended and the scripted status returned, whatever code
    // or request arrived.
    reply->appendItems(reply_);
    return status_;
  }

 private:
  varnel::status_t status_;
  varnel::Parcel reply_;
};

// c_str() builds the std::string up to the first zero byte of the narrow form.
std::string query(const varnel::sp<varnel::IVarnel>& object) {
  return toNarrowString(queryInterfaceName(object)).c_str();
}

TEST(InterfaceQueryTest, NullObjectGivesEmptyName) { EXPECT_EQ(query(nullptr), ""); }

TEST(InterfaceQueryTest, SendsTheQueryWithAnEmptyRequest) {
  varnel::Parcel reply;
  reply.writeString16(varnel::String16("x.IName"));
  reply.writeString16(varnel::String16("second"));
  const varnel::sp<ScriptedObject> object = varnel::sp<ScriptedObject>::make(varnel::OK, reply);
  EXPECT_EQ(query(object), "x.IName");
  EXPECT_EQ(object->calls, 1);
  // The query must go out under this exact transaction code.
  EXPECT_EQ(object->lastCode, 0x5F4E5446u);
  EXPECT_EQ(object->lastRequestItems, 0u);
}

TEST(InterfaceQueryTest, FailedStatusGivesEmptyNameWhateverTheReply) {
  varnel::Parcel reply;
  reply.writeString16(varnel::String16("x.IName"));
  EXPECT_EQ(query(varnel::sp<ScriptedObject>::make(varnel::FAILED_TRANSACTION, reply)), "");
  // A status of 1, which is neither OK nor a named failure, must also give an empty name.
  EXPECT_EQ(query(varnel::sp<ScriptedObject>::make(1, reply)), "");
}

TEST(InterfaceQueryTest, ReplyWithoutLeadingStringGivesEmptyName) {
  varnel::Parcel empty;
  EXPECT_EQ(query(varnel::sp<ScriptedObject>::make(varnel::OK, empty)), "");
  varnel::Parcel number;
  number.writeInt32(3);
  number.writeString16(varnel::String16("late"));
  // A string that follows a leading int32 is not used; only a string in first place gives the
  // name.
  EXPECT_EQ(query(varnel::sp<ScriptedObject>::make(varnel::OK, number)), "");
}

TEST(InterfaceQueryTest, TheQueryHoldsItsOwnReference) {
  const varnel::sp<ScriptedObject> object =
      varnel::sp<ScriptedObject>::make(varnel::OK, varnel::Parcel());
  // The count must be the same afterwards, so any reference the query takes is released before it
  // returns.
  const int32_t before = object->strongCount();
  query(object);
  EXPECT_EQ(object->strongCount(), before);
}

}  // namespace
}  // namespace quarn

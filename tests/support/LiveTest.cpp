// The fixture of tests with a live platform.
#include "LiveTest.h"

#include "varnel/Parcel.h"

namespace varnel::test {

sp<ServiceManager> LiveTest::manager() const {
  sp<ServiceManager> handle = connectServiceManager(platform_.address().c_str());
  if (handle == nullptr) return handle;
  // Objects of this process are reached at the endpoint that a serving loop
  // opens; the manager's ownership probe needs only its listener, so the
  // loop is never run.
  auto loop = std::make_unique<ServingLoop>(handle->runtime());
  EXPECT_EQ(loop->listen({.stopOnSignals = false}), OK);
  loops_.push_back(std::move(loop));
  return handle;
}

sp<IVarnel> LiveTest::service(const char* name) const {
  sp<ServiceManager> handle = manager();
  if (handle == nullptr) {
    ADD_FAILURE() << "no service manager at " << platform_.address();
    return nullptr;
  }
  sp<IVarnel> found = handle->lookupService(String16(name));
  if (found == nullptr) ADD_FAILURE() << "no service " << name;
  return found;
}

void expectEchoed(const sp<IVarnel>& echo, uint32_t code, const std::u16string& text) {
  Parcel request;
  ASSERT_EQ(request.writeString16(String16(text)), OK);
  Parcel reply;
  ASSERT_EQ(echo->invoke(code, request, &reply), OK);
  int32_t echoedCode = 0;
  ASSERT_EQ(reply.readInt32(&echoedCode), OK);
  EXPECT_EQ(echoedCode, static_cast<int32_t>(code));
  String16 back;
  ASSERT_EQ(reply.readString16(&back), OK);
  EXPECT_TRUE(back.view() == text) << "the echo differs; " << back.size() << " units came back";
  EXPECT_EQ(reply.nextItemType(), Parcel::ItemType::None);
}

}  // namespace varnel::test

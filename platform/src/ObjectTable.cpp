// ObjectTable: numbers for this process's reachable objects.
#include "ObjectTable.h"

namespace varnel {

// Objects are keyed by raw pointer, which stays valid because objects_ holds a strong reference
// for as long as the entry exists. A new object takes the next index. Slot 0 always exists, so
// after a clear the first new object gets 1, the next 2, and a number is never reused.
status_t ObjectTable::numberOf(const sp<IVarnel>& object, uint32_t* number) {
  if (object == nullptr || object->localVarnel() == nullptr) return BAD_VALUE;
  if (const auto known = numbers_.find(object.get()); known != numbers_.end()) {
    *number = known->second;
    return OK;
  }
  if (objects_.size() >= UINT32_MAX) return LIMIT_EXCEEDED;
  *number = static_cast<uint32_t>(objects_.size());
  objects_.push_back(object);
  numbers_.emplace(object.get(), *number);
  return OK;
}

status_t ObjectTable::setRoot(const sp<IVarnel>& object) {
  if (object == nullptr || object->localVarnel() == nullptr) return BAD_VALUE;
  if (objects_[0] != nullptr) numbers_.erase(objects_[0].get());
  objects_[0] = object;
  numbers_[object.get()] = 0;
  return OK;
}

void ObjectTable::clear() {
  // One empty slot is kept, not none, so that setRoot can always write index 0 and numberOf never
  // hands out 0.
  objects_.assign(1, sp<IVarnel>());
  numbers_.clear();
}

sp<IVarnel> ObjectTable::find(uint32_t number) const {
  return number < objects_.size() ? objects_[number] : nullptr;
}

}  // namespace varnel

// The intent record: key=value arguments after "intent", gathered and then
// written in a fixed layout.
#include "IntentRecord.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "NumberText.h"
#include "varnel/String16.h"

namespace quarn {

namespace {

// One optional text item of the record.
using OptionalText = std::optional<std::string>;

const char* textOrNull(const OptionalText& text) {
  return text.has_value() ? text->c_str() : nullptr;
}

OptionalText optionalText(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

void writeOptionalString16(varnel::Parcel& parcel, const char* text) {
  if (text == nullptr) {
    parcel.writeInt32(-1);
    return;
  }
  parcel.writeString16(varnel::String16(text));
}

void parseCategories(const char* value, CategoryList* list) {
  list->count = 0;
  if (value == nullptr) return;
  std::string buffer(value);
  char* save = nullptr;
  for (char* name = strtok_r(buffer.data(), ",", &save); name != nullptr;
       name = strtok_r(nullptr, ",", &save)) {
    if (list->count == CategoryList::kMaxCategories) break;
    list->names[list->count++] = name;
  }
}

void writeIntentRecord(varnel::Parcel& request, RunState& state) {
  ++state.cursor;  // past "intent"
  OptionalText action;
  OptionalText data;
  OptionalText type;
  OptionalText component;
  int32_t launchFlags = 0;
  CategoryList categories;

  while (state.hasArgument()) {
    // Key and value as strtok_r splits them at "=": leading "=" skipped,
    // anything after a second "=" ignored.
    std::string buffer(state.currentArgument());
    char* save = nullptr;
    const char* key = strtok_r(buffer.data(), "=", &save);
    if (key == nullptr) break;  // no key: the caller reports the argument
    const char* value = strtok_r(nullptr, "=", &save);

    if (std::strcmp(key, "action") == 0) {
      action = optionalText(value);
    } else if (std::strcmp(key, "data") == 0) {
      data = optionalText(value);
    } else if (std::strcmp(key, "type") == 0) {
      type = optionalText(value);
    } else if (std::strcmp(key, "launchFlags") == 0) {
      launchFlags = value != nullptr ? numberFromText(value) : 0;
    } else if (std::strcmp(key, "component") == 0) {
      component = optionalText(value);
    } else if (std::strcmp(key, "categories") == 0) {
      parseCategories(value, &categories);
    }
    ++state.cursor;
  }

  writeOptionalString16(request, textOrNull(action));
  writeOptionalString16(request, textOrNull(data));
  writeOptionalString16(request, textOrNull(type));
  request.writeInt32(launchFlags);
  writeOptionalString16(request, textOrNull(component));
  request.writeInt32(0);
  request.writeInt32(-1);
}

}  // namespace quarn

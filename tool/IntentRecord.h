// The intent record that the `intent` keyword adds to a call's request.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "RunState.h"
#include "varnel/Parcel.h"

namespace quarn {

// Writes `text` converted to UTF-16 as a string item, or the int32 -1 when
// `text` is null (the item is absent).
void writeOptionalString16(varnel::Parcel& parcel, const char* text);

// The names given with the "categories" key: split at ",", empty names
// skipped, at most kMaxCategories kept (later names are dropped).
struct CategoryList {
  static constexpr size_t kMaxCategories = 15;
  std::array<std::string, kMaxCategories> names;
  size_t count = 0;
};

// Fills `list` from the value of a "categories" argument, replacing what it
// held. A null `value` gives an empty list.
void parseCategories(const char* value, CategoryList* list);

// Entered with the cursor on "intent": takes the key=value arguments that
// follow, up to the end of the arguments or to an argument without a key
// (empty or only "="), which is left for the caller. Then writes the record
// to `request`: action, data and type as optional strings, the launch flags
// as an int32, the component as an optional string, then int32 0 and int32
// -1. Keys: action, data, type, component (no value makes the item absent),
// launchFlags (converted as a number; no value gives 0) and categories
// (parsed, not carried in the record); other keys are ignored, and a later
// key wins over an earlier one.
void writeIntentRecord(varnel::Parcel& request, RunState& state);

}  // namespace quarn

// Asking a remote object for the name of the interface it implements.
#pragma once

#include <cstdint>

#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/RefBase.h"
#include "varnel/String16.h"

namespace quarn {

// The transaction code of the interface-name query: the characters "_NTF",
// the first in the most significant byte.
inline constexpr uint32_t INTERFACE_QUERY_CODE = 0x5F4E5446;
static_assert(INTERFACE_QUERY_CODE == varnel::IVarnel::INTERFACE_NAME_QUERY,
              "the tool and the platform must agree on the query code");

// The interface name that `obj` reports: the first string of its reply to
// the query, sent with an empty request. Gives an empty string, sending
// nothing, for a null `obj`, and an empty string when the query's status is
// not 0. Writes nothing and changes no run state.
varnel::String16 queryInterfaceName(varnel::sp<varnel::IVarnel> obj);

// The interface name in an answer to the query: its first string when the
// status is 0, else (or when the first item is no string) an empty string.
varnel::String16 interfaceNameIn(varnel::status_t status, const varnel::Parcel& reply);

}  // namespace quarn

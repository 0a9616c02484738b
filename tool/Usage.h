// The usage text of quarn.
#pragma once

#include "varnel/TextOutput.h"

namespace quarn {

// Writes the seven-line usage text to `out`, each line ending in "\n".
void writeUsage(varnel::TextOutput& out);

}  // namespace quarn

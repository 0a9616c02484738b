// The usage text of quarn. The tool's name in it is fixed text, never the
// name the program was invoked under.
#include "Usage.h"

namespace quarn {

namespace {

constexpr const char* kUsageText =
    "Usage: quarn [-h|-?]\n"
    "       quarn list\n"
    "       quarn check SERVICE\n"
    "       quarn call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

}  // namespace

void writeUsage(varnel::TextOutput& out) { out << kUsageText; }

}  // namespace quarn

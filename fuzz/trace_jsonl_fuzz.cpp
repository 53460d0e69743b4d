// A command trace file as `talvo-cli trace show` reads it: every record the reader takes must
// print, and must write out as a line that reads back to the same line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/trace/trace_jsonl.h"
#include "core/trace/trace_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  talvo::core::trace::TextOptions all;
  all.data = true;
  talvo::core::trace::ReadJsonLines(in, [&](talvo::core::trace::Entry&& entry) {
    talvo::core::trace::EntryText(entry, all);
    const std::string line = talvo::core::trace::ToJsonLine(entry);
    talvo::core::trace::Entry back;
    if (!talvo::core::trace::FromJsonLine(line, back).empty()) std::abort();
    if (talvo::core::trace::ToJsonLine(back) != line) std::abort();
  });
  return 0;
}

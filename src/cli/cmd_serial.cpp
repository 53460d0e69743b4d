#include "cli/cli.h"

namespace talvo::cli {

void RegisterSerialCommands(Registry& r) { (void)r; }

}  // namespace talvo::cli

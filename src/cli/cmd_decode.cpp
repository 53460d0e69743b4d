#include "cli/cli.h"

namespace talvo::cli {

void RegisterDecodeCommands(Registry& r) { (void)r; }

}  // namespace talvo::cli

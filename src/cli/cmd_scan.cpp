#include "cli/cli.h"

namespace talvo::cli {

void RegisterScanCommands(Registry& r) { (void)r; }

}  // namespace talvo::cli

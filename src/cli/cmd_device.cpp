#include "cli/cli.h"

namespace talvo::cli {

void RegisterDeviceCommands(Registry& r) { (void)r; }

}  // namespace talvo::cli

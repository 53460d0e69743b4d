// The termios side of the Linux serial port, apart so that the settings it builds can be checked
// without a UART (a pseudo-terminal keeps only some of them).
#pragma once

#include <termios.h>

#include "core/serial/serial_port.h"

namespace talvo::core {

// Turns tio into raw 8-bit-clean line settings with the given character size, parity and stop
// bits and no flow control; false when a setting has no termios form (9 data bits, a baud rate
// neither termios nor the page's list knows). customBaud is set when the rate needs termios2.
bool BuildLineSettings(const SerialLineSettings& settings, struct termios& tio, bool& customBaud);

}  // namespace talvo::core

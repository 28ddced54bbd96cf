// The serial remote-control key source: these programs never open the port.
#include "common/noserial.h"

namespace chsim {

int serial_read_key() { return -1; }

int serial_key_waiting() { return 0; }

}  // namespace chsim

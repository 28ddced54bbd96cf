// The QV-IB remote-control key source: these programs never talk to the bus.
#include "common/noqvib.h"

namespace chsim {

int qvib_read_key() { return -1; }

int qvib_key_waiting() { return 0; }

}  // namespace chsim

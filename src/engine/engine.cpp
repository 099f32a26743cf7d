// The scan-engine adapter lives here.
#include "engine/kelevent.h"

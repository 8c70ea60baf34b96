#include "sfx/run_state.h"

RunState run;

// The literal dictionary decoder, for comparison in the benchmarks only.
#pragma once

#include <cstdint>

#include "sfx/run_state.h"

// Same contract as lzw_expand: 0, 200 (archive read error) or 300.
uint16_t literal_lzw_expand(HostFile archive, HostFile output);

// The fix-pack installer that runs before the payload is extracted.
#pragma once

#include <cstdint>

#include "host/host.h"

void begin_service_mode(int argc, char** argv, HostFile payload_file, uint32_t payload_offset);
void end_service_mode(int argc, char** argv, HostFile payload_file, uint32_t payload_offset);

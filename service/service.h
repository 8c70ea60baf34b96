// The fix-pack installer that runs before the payload is extracted.
#pragma once

#include <cstdint>

#include "host/host.h"

// Takes the tools and the service list out of the payload (open at
// payload_file, rewound to payload_offset afterwards) and runs the installer.
void begin_service_mode(HostFile payload_file, uint32_t payload_offset);
// Removes the leftover tools from the install directory and runs the
// post-extraction command; it needs nothing from the caller.
void end_service_mode();

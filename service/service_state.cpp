/*
 * Defines the one shared ServiceState record that the header declares extern.
 */
#include "service/service_state.h"

ServiceState service_state;

#include "service/service_state.h"

ServiceState service_state;
std::string service_command_name;
std::string install_drive;
bool install_path_found = false;
bool backup_query = false;
bool backup_wanted = true;
int32_t last_entry_line = -1;
std::string level_paths[LEVEL_PATH_COUNT];
int32_t level_alternatives = 0;
bool level_multiple = false;

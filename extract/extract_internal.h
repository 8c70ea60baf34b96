// Shared between the files of extract/ only.
#pragma once

// Removes the temporary file that a member is being written to, if any; the
// fatal stops call it before ending the process so that no half-written file
// is left beside the target.
void remove_partial_output();

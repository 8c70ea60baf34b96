/*
 * Holds the one process-wide run state and allocates extract mode's work areas, keeping those
 * already there, so a later call retries only the missing ones.
 */
#include "sfx/run_state.h"

#include <new>

RunState run;

WorkAreas allocate_work_areas() {
  // Nothrow new gives null on failure instead of throwing, which the checks below rely on.
  if (!run.input_buffer) run.input_buffer.reset(new (std::nothrow) uint8_t[BUFFER_SIZE]);
  if (run.input_buffer && !run.output_buffer)
    run.output_buffer.reset(new (std::nothrow) uint8_t[BUFFER_SIZE]);
  if (!run.input_buffer || !run.output_buffer) return WorkAreas::no_buffers;
  if (!run.leaf_list) run.leaf_list.reset(new (std::nothrow) LeafEntry[DICTIONARY_SIZE]);
  if (run.leaf_list && !run.code_table)
    run.code_table.reset(new (std::nothrow) CodeEntry[DICTIONARY_SIZE]);
  if (!run.leaf_list || !run.code_table) return WorkAreas::no_tables;
  return WorkAreas::ready;
}

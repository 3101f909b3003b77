/*
 * Counts the processors in the calling thread's affinity mask.
 */
#include "core/processors.h"

#include <sched.h>

namespace quorla {

bool MayUseSecondProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A mask too large for cpu_set_t fails, giving false.
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace quorla

// Whether work may go on a second thread that runs at the same time as the first: this
// process may run on more than one processor (a CPU affinity mask, a container's cpuset or a
// machine of one processor may say no). The heading detector's walk beside the read and the
// loose rule's search in two halves ask it before they start a thread.
//
// Failures: none (a system that does not answer counts as one processor).
#pragma once

namespace quorla {

bool MayUseSecondProcessor();

}  // namespace quorla

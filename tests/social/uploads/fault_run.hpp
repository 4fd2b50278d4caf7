// What one seeded fault run of an upload came to, filled in by the seeded runs for the fault
// benchmark, which runs many seeds and counts them; the tests check the same facts themselves.
#pragma once

#include <cstdint>

namespace upload_faults {

struct FaultRun {
    bool published = false;
    bool intact = false;       // the platform holds exactly the source
    std::int64_t beyond = 0;   // pieces sent beyond what the run's faults and stops allow
};

}  // namespace upload_faults

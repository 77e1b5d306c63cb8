#include "stereo/base/turn_memory.hpp"

#include <malloc.h>

namespace stereo {

void keepTurnMemoryMapped() {
  // No block is mapped on its own any more, whatever its size. A raised M_MMAP_THRESHOLD would
  // only cover blocks below it, and the matcher's single buffer grows with the image size and the
  // disparity count (about 72 MB already at 640x480 with 64 disparities).
  mallopt(M_MMAP_MAX, 0);
  // -1 turns trimming off, so the pages freed at the end of a turn stay mapped for the next one.
  mallopt(M_TRIM_THRESHOLD, -1);
}

}  // namespace stereo

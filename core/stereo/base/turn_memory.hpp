#pragma once

namespace stereo {

// Memory of the turns: every turn creates a new semi-global matcher whose working buffers (about
// 72 MB at 640x480 with 64 disparities in MODE_HH) are allocated and freed within the turn.
// With the C library's default settings blocks that large are mapped fresh from the system on
// every allocation and unmapped when freed, so each turn faults in and zeroes every page of them
// again: about 17,600 minor page faults per turn, and a matcher turn of about 295 ms instead of
// 74 ms on a 2-core machine (turn_benchmark).

// Sets the C library's allocator so that freed memory stays with the process: large blocks come
// from the heap instead of being mapped one by one, and the top of the heap is never given back.
// A steady-state turn then reuses the previous turn's pages and takes no page faults for its
// buffers. The price is that the process keeps its largest turn's memory (its peak) until it
// ends, which the programs reach in every turn anyway. Nothing that is computed changes.
//
// Applies to the whole process and cannot be undone. Call it once, first thing in main, before
// the first turn; blocks mapped before the call are still unmapped when freed.
void keepTurnMemoryMapped();

}  // namespace stereo

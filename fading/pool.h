// The worker pool that runs the half paths of a build, and the threading
// contract of the whole build.
//
// Who does what:
//  - The calling ("main") thread does everything that has an order or
//    touches the outside: the set-up of every half path (its size check and
//    arrays), RAND's draws (the generator chains the half paths: each RAND
//    re-seeds from the draws after the previous one, so the draws of every
//    half path are made in half-path order, on this thread alone), the
//    intermediate files, the console, and the keyboard.  Only the main
//    thread ever reads the keyboard.
//  - A worker takes a whole path (both halves, after their draws) and runs
//    half_shape on each: RAND's variates, MOLD, the transform, NORM, CLIP,
//    the stage dumps.  It writes no file but the dumps of its own half
//    paths, and its console text goes into the half's sink.  The worker
//    that shapes the last path of a group of paths measures the group's
//    REL_POWER (measure_powers) while the others go on shaping.
//  - The main thread writes the paths in path order: for each half it
//    creates the scratch file (I half), shows the half's sink, and writes
//    the samples, polling ESC as the one-thread build does.
// How a stop travels: ESC (or a deferred signal) seen by the main thread,
// a stage stopped, or a failure sets build_context::stop; every worker
// looks at it at every poll point of its stages and stops there, the main
// thread stops handing out and writing, and the pool joins its workers
// before it returns.  Everything a worker touches of a path is handed over
// under the pool's mutex (the path's done flag); the plan of the transform
// and the header are only read while workers run.
// Why the bytes cannot depend on the thread count: every number of a half
// path comes from its own draws, made in order, and from operations whose
// results do not depend on where or when they run (the power of a path is
// measured lane by lane exactly as alone, in any group); the files are
// written, and the console text is shown, by the main thread in path order,
// each half's text exactly as the one-thread build prints it.
//
// The one-thread build is this pool with no workers: the main thread runs
// every step of each half path in turn, printing at once and polling ESC
// at the stages' own poll points, and measures all paths in one group.
#pragma once

#include <cstdint>

#include "fading/halfpath.h"
#include "fading/packing.h"

namespace chsim {

// Builds half paths 1 .. 2 x NPATHS of `b` into the intermediate files,
// with `workers` worker threads (0: all on the calling thread), and sets
// every path's REL_POWER in the header.  A build that ends well hands the
// limited samples of every path to `held`, for the packing.  0, -1
// (stopped: ESC, a stage or a file), 2 (the set-up of a half path failed,
// or its scratch file could not be made).
std::int16_t build_half_paths(build_context& b, int workers, held_samples& held);

}  // namespace chsim

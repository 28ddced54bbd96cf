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
//
// Across the files of a run: a threaded build told the next file (its
// header and name) starts, once its own paths are all handed out, a pool
// for that file with a context of its own: a drawer thread sets up and
// draws its half paths in order, from a generator seeded as that file's
// build will seed it (without the reports of a corrected seed, which that
// build prints), and workers shape and measure them, all text going into
// the halves' sinks; nothing is written, shown or polled.  It runs on
// while the current build writes, packs and deletes (and the driver plans
// the next value).  The next build waits for it to end and takes its
// paths when it ended without a failure or a stop and is that very file
// (the same header numbers, base and points); it then only writes them in
// order, showing each half's sink, exactly as a threaded build emits its
// own paths, and starts the next file in turn.  Anything else drops the
// job, and the build shapes its paths itself, where a failure is reported
// in order.  Neither the clean-up record, nor the files, nor the planning
// of any build see the job ahead; ESC stops the run, which drops it.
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
//
// A threaded build told the run's next file (its header and file name,
// `next` may be null) shapes that file's paths ahead on workers of their
// own once its own paths are all handed out; the next build takes them
// when it is that very file (see the contract above).
std::int16_t build_half_paths(build_context& b, int workers, held_samples& held,
                              const iq_header* next = nullptr,
                              const char* next_file_name = nullptr);

// Drops the paths shaped ahead (the end of a run), waiting for their
// workers.
void drop_paths_ahead();

}  // namespace chsim

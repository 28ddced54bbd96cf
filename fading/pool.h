// The worker pool that runs the half paths of a build, and the threading
// contract of the whole build.
//
// Who does what:
//  - The calling ("main") thread does everything that has an order or
//    touches the outside: the intermediate files, the console, and the
//    keyboard.  Only the main thread ever reads the keyboard.
//  - Workers draw, shape and measure the paths of a file.  The draws of a
//    file are made in half-path order, one path at a time by one worker
//    (the generator chains the half paths: each RAND re-seeds from the
//    draws after the previous one): the set-up of each half path (its size
//    check and arrays), its label, then RAND's draws.  A path whose draws
//    are made is shaped half by half by any worker: half_shape (RAND's
//    variates, MOLD, the transform, NORM, CLIP, the stage dumps), then the
//    half's spectrum goes.  A worker writes no file but the dumps of its
//    own half paths, and all its console text goes into the half's sink.
//    The worker that shapes the last half of a group of paths measures
//    their REL_POWER (measure_powers): all paths of the file in one group
//    with fewer than eight workers (the output filter runs up to twelve
//    paths side by side, for less than half the cost), groups of four
//    with more (each measurement takes 8-12 ms; the first ones then run
//    while the last paths are shaped).  Once every path of the file being
//    emitted is shaped, workers (when there are at least four) interleave
//    its samples into the records of the packed file (packed_records, in
//    pieces of sample times).
//  - A worker that draws a file goes on drawing its next path while no
//    earlier file's task waits for a worker.
//  - The main thread writes the paths in path order: for each half it
//    creates the scratch file (I half), shows the half's sink, and writes
//    the samples, polling ESC as the one-thread build does; it waits for a
//    path that is not shaped yet while polling ESC.  The packing then
//    writes the records the workers made.
//  - A worker takes the first task of the earliest file: its next draws,
//    else a half to shape, else a piece of its records.
// How a stop travels: ESC (or a deferred signal) seen by the main thread,
// a stage stopped, or a failure sets build_context::stop; every worker
// looks at it at every poll point of its stages and stops there, the main
// thread stops writing, and the build takes its file's tasks out of the
// pool only once no worker runs one.  Everything a worker touches of a
// path is handed over under the pool's mutex (the path's done flag); the
// plan of the transform and the header are only read while workers run.
// Why the bytes cannot depend on the thread count: every number of a half
// path comes from its own draws, made in order, and from operations whose
// results do not depend on where or when they run (the power of a path is
// measured lane by lane exactly as alone, in any group); the files are
// written, and the console text is shown, by the main thread in path order,
// each half's text exactly as the one-thread build prints it.
//
// The one-thread build (no workers) runs every step of each half path in
// turn on the main thread, printing at once and polling ESC at the stages'
// own poll points, and measures all paths in one group.
//
// Across the files of a run: a threaded build told the run's next files
// (their headers and names) keeps its workers for the next build and
// starts, behind its own file, a job for each of the next files, as many
// as the workers and the memory allow (three files with twelve workers or
// more, two with eight, else one: each holds 3 MiB of samples), each with
// a context of its own,
// seeded as that file's build will seed it (without the reports of a
// corrected seed, which that build prints): its draws, shaping and
// measuring go on while the builds before it write, pack and delete and
// the driver plans; nothing is shown or polled for it.  A build takes the
// job made for its very file (the same header numbers, base and points)
// when that job has not stopped, and emits it exactly as its own; jobs
// before it (values left unbuilt) and jobs that are not the next files
// go; with none, the build makes a job of its own.  A failure of a job
// taken is reported in order when its path is emitted, as the build's own
// would be.  Neither the clean-up record nor the planning of any build
// sees the jobs ahead; ESC stops the run, which drops them.  A build that
// fails stops its workers and waits for them to end; a build without next
// files lets them go while it packs, and the next build (or
// drop_paths_ahead, at the end of the run) waits for them.
//
// Writing ahead: a job ahead also writes its paths' files (the I scratch
// file written, read back and removed, then the path file), one path at a
// time in path order by one worker, once each path is shaped, but only
// where that can change nothing the run shows or leaves: its base is its
// own (no file of the build or of another job ahead has it), the lock of
// its names is held (and handed over to the driver's lock of them for its
// build), the current directory's file system has a gigabyte to spare
// (what the files take can change no free-space answer), and each file
// is new (a name that is taken ends the
// writing ahead there).  The build that takes the job first ends its
// writing (waiting for the path being written); the paths written, when
// the current directory is still theirs, it only replays: the half's
// text, its polls and labels, the path file noted as the build's own.
// Whatever else the job wrote goes with the job, quietly, before the
// build's deletion phase looks; a run that ends drops it too.
// Packing ahead: such a job, and the job a build makes for itself, when
// the file system of the directory its packed file goes to has a gigabyte
// to spare too, also writes that file, one worker at a time: once its paths are shaped, the
// records, into a file with no name made for it there (O_TMPFILE), behind room for a header whose
// powers take the usual number of characters; once they are measured, the header at the start (the
// records again behind it where its length is not the room).  Its build then takes no records: it
// waits for the file, and its packing opens, polls, shows and closes as ever and names that file
// instead of writing its own, when it is that very file (the same target, header bytes and file
// system; see pack_records).  A failure, a stop or a file not taken leaves nothing: the file has no
// name, and the build then writes its file itself.
// The first build of a run makes the transform's factors (a serial
// recurrence, about a millisecond) only once its workers are started:
// they draw meanwhile, and no half is shaped before the factors are in.
// Thread creation and its cost stay off the main thread: it starts the
// first worker only; worker t starts workers 2t + 1 and 2t + 2 and joins
// them at the end.  With eight workers or more, a worker that finds no
// task, and the main thread waiting for one, first watch the pool's event
// count for a while (100 and 200 us) before they sleep: waking a sleeping
// thread takes 40-200 us where the cores idle in a virtual machine.  A
// wait still ends only on what it waits for, under the mutex.
#pragma once

#include <cstdint>

#include "fading/halfpath.h"
#include "fading/packing.h"
#include "fading/raygen.h"

namespace chsim {

// Builds half paths 1 .. 2 x NPATHS of `b` into the intermediate files,
// with `workers` worker threads (0: all on the calling thread), and sets
// every path's REL_POWER in the header.  A build that ends well hands the
// limited samples of every path to `held`, for the packing (with a worker
// pool, also as the packed file's records).  0, -1 (stopped: ESC, a stage
// or a file), 2 (the set-up of a half path failed, or its scratch file
// could not be made).
//
// A threaded build told the run's next files (`next` may be null) shapes
// their paths ahead on its workers; a next build takes them when it is
// that very file (see the contract above).
std::int16_t build_half_paths(build_context& b, int workers, held_samples& held,
                              const next_iq_file* next = nullptr);

// The same, told the next file only.
std::int16_t build_half_paths(build_context& b, int workers, held_samples& held,
                              const iq_header* next, const char* next_file_name);

// Drops the paths shaped ahead (the end of a run), waiting for their
// workers.
void drop_paths_ahead();

}  // namespace chsim

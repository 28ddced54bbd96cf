// A file that appears under its name only when it is complete.
//
// The file is written without a name (O_TMPFILE) in the directory of its
// target, so that nothing of it outlives a run that dies, even by SIGKILL;
// when complete it is linked in under its name, replacing any file of that
// name in one step.  Where the file system cannot make unnamed files, it is
// written under a temporary name beside the target whose length does not
// depend on the target's ("<dir>/.chsim-XXXXXX"), so that any target name
// the directory accepts works, and renamed over the target at the end.
//
// Typical use:
//   new_file f;
//   if (!new_file_create(f, "OUT.DAT")) { ... error_text() ... }
//   remove_on_interrupt(new_file_temp_name(f));   // nullptr for an unnamed file
//   FILE* fp = new_file_stream(f, "wb");            // as many streams as needed
//   ... write, fclose(fp) ...
//   if (!new_file_commit(f, "OUT.DAT")) { ... error_text() ... }
//   remove_on_interrupt(nullptr);
// and on any failure new_file_discard(f).
#pragma once

#include <cstdio>
#include <string>

namespace chsim {

struct new_file {
    int fd = -1;            // open for reading and writing; -1 when none
    std::string temp_name;  // the temporary name; empty for an unnamed file
};

// Creates the file that is to become `target` (mode 0666 less the umask).
// False, errno set, when the target's directory cannot take it or the
// target's last name component is longer than the directory allows.
bool new_file_create(new_file& f, const char* target);

// As new_file_create, but an unnamed file only: false (errno set) where
// the file system cannot make one or unnamed files are not tried.  Safe on
// any thread: it names nothing and draws no temporary name.
bool new_file_create_unnamed(new_file& f, const char* target);

// True when the two files are open on one file system (so that either can
// take a name in the same directories).
bool new_file_same_file_system(const new_file& a, const new_file& b);

// The temporary name while there is one, else nullptr.
const char* new_file_temp_name(const new_file& f);

// A stream of its own on the file (a duplicate descriptor, sharing the
// position): "wb" writes at the position, "ab+" appends.  nullptr (errno
// set) on failure.  The caller closes it; the file stays open.
FILE* new_file_stream(new_file& f, const char* mode);

// Puts the complete file in place under `target`, replacing whatever file
// of that name there is, and closes it.  Signals are held back meanwhile,
// so no temporary name is left by one.  False (errno set) when it could not;
// the file is then discarded and the target left as it was.
bool new_file_commit(new_file& f, const char* target);

// As new_file_commit, but only when nothing has the name `target`: false
// with errno EEXIST when something has (the file is then discarded too).
bool new_file_commit_new(new_file& f, const char* target);

// Closes the file and removes its temporary name, if any.  Nothing of it
// stays.  Harmless on a file already committed or discarded.
void new_file_discard(new_file& f);

// Whether unnamed files are tried at all (default true).  The tests turn
// it off to run the named form that other file systems get.
void new_file_use_unnamed(bool use);

}  // namespace chsim

// Files, directories and free space, as the DOS services stood for them.
// There are no drive letters: the "current drive" is the current directory.
// Every file operation here goes through disk() (platform/disk.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace chsim {

// The system's text for the last error (errno of the failing call).
const char* error_text();

// True when `path` names something that exists (stat).
bool file_exists(const char* path);

// Deletes a file.  0, or -1 with errno set.
int delete_file(const char* path);

// Renames `from` over `to`.  0, or -1 with errno set.
int rename_file(const char* from, const char* to);

// Renames `from` to `to` only when nothing has the name `to`: the check and
// the rename are one step (a hard link, then the old name removed), so a
// file that appears meanwhile is never replaced.  0, or -1 with errno set
// (EEXIST when `to` exists).
int rename_file_no_replace(const char* from, const char* to);

// True when `path` exists and its mode has no write bit at all: the Linux
// form of the DOS read-only attribute (root ignores the bits, so they are
// tested, not access()).
bool is_read_only(const char* path);

// True when both names exist and are the same file (device and inode).
bool same_file(const char* a, const char* b);

// The current directory, without a trailing "/"; empty when unknown.
std::string current_directory();

// True when `path` is a directory that can be entered.  The process's
// current directory never changes.
bool directory_exists(const char* path);

// Makes `path` the current directory.  0, or -1 with errno set.
int change_directory(const char* path);

// Bytes available to the user on the file system holding `directory`.
// False (errno set) when it cannot be asked.
bool disk_free_space(const char* directory, std::uint64_t& bytes);

// Creates `path` (mode 0666 less the umask) or empties it, open for
// reading and writing: a descriptor, or -1 with errno set.
int create_file(const char* path);

// Opens an existing file for reading: a descriptor, or -1 with errno set.
int open_for_reading(const char* path);

// Opens an existing file for writing and empties it: a descriptor, or -1.
int open_for_rewriting(const char* path);

// Closes a descriptor.  0, or -1 with errno set.
int close_file(int fd);

// Cuts the file open on fd to `length` bytes.  0, or -1 with errno set.
int truncate_file(int fd, std::int64_t length);

// The size in bytes of the file open on fd (fstat).  False, errno set,
// when it cannot be asked.
bool file_size(int fd, std::int64_t& size);

// Opens `path` as a stdio stream ("rb", "wb" or "ab").  A directory opens
// on this system but is no file: it is refused with EISDIR.  nullptr with
// errno set on failure.
FILE* open_stream(const char* path, const char* mode);

// True when the file open as `stream` and the file named `path` are the
// same file.
bool same_file(FILE* stream, const char* path);

// Reads up to len bytes from a file descriptor, going on after signals;
// fewer only at the end of the file (errno then 0) or on an error (errno
// tells why).
std::size_t read_fully(int fd, void* data, std::size_t len);

// Writes len bytes to a file descriptor, going on after signals; the count
// written, fewer only when a write failed (errno tells why).
std::size_t write_fully(int fd, const void* data, std::size_t len);

// The same at `offset` (pwrite), the file position left alone.
std::size_t write_fully_at(int fd, const void* data, std::size_t len, std::int64_t offset);

// The files a build makes for itself under names of its own (path files,
// the I scratch file, stage dumps).  A link at such a name is never
// followed, and a file is never written through a second name.
//
// create_own_file makes `path` anew (O_EXCL | O_NOFOLLOW), open for reading
// and writing: a regular file of that name is first removed (what a run
// that died left; the caller holds the name's lock), while a link, a
// directory or anything else at the name is left alone and is an error
// (-1, errno EISDIR for a directory, else EEXIST).  open_own_for_reading and open_own_for_rewriting
// (emptied) open such a file only when the name is no link (else -1,
// errno ELOOP), and so does open_own_for_writing (as it is, nothing cut
// off).  create_own_stream is create_own_file as a "wb" stream.
int create_own_file(const char* path);
int open_own_for_reading(const char* path);
int open_own_for_rewriting(const char* path);
int open_own_for_writing(const char* path);
FILE* create_own_stream(const char* path);

// Makes `path` only when nothing has that name (O_EXCL | O_NOFOLLOW), open
// for writing: a descriptor, or -1 with errno set (EEXIST when the name is
// taken: nothing there is touched).
int create_new_file(const char* path);

// The space removing `path` would give back: its allocated bytes when it
// is a regular file with no other name, else 0.
std::uint64_t space_of_file(const char* path);

// Creates an empty temporary file in the directory of `target` (the name
// "<target>.XXXXXX"), opened for binary writing.  nullptr (errno set) on
// failure; `temp_name` then is empty.
FILE* create_temp_beside(const char* target, std::string& temp_name);

}  // namespace chsim

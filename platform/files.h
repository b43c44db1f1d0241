// platform/files.h: files in the working directory, as the program uses them.
// Streams are C stdio streams; everything that names or changes a file
// (open, rename, remove, search, durable replace) goes through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// fopen with the given mode ("rb", "r+b", "wb", "ab", "r" ...); nullptr on
// failure. Text and binary modes are the same on this platform; use
// text_read_line to read text the way the program's formats expect.
[[nodiscard]] std::FILE* file_open(const char* name, const char* mode);

// fclose; false when buffered data could not be written (disk full).
bool file_close(std::FILE* f);

[[nodiscard]] bool file_exists(const char* name);  // an ordinary file
bool file_remove(const char* name);                // true when removed
// Renames `from` to `to`. Never replaces an existing `to`: returns false and
// changes nothing when `to` exists or the rename fails.
bool file_rename_new(const char* from, const char* to);
// True when both files exist and hold the same bytes.
[[nodiscard]] bool file_same_content(const char* a, const char* b);

// True when both streams are open on the same file (same device and inode),
// whatever names they were opened by (links, "./name"). false when either
// is nullptr or cannot be examined.
[[nodiscard]] bool file_same(std::FILE* a, std::FILE* b);

// Size in bytes, or -1 when the file does not exist.
[[nodiscard]] std::int64_t file_size(const char* name);
// When the file was last changed, in nanoseconds of the calendar clock; -1
// when it does not exist.
[[nodiscard]] std::int64_t file_modified_ns(const char* name);

// Names of the ordinary files in the working directory matching a DOS-style
// pattern ("*.OUT", "PB__????.PFH"): '*' any run, '?' one character, case
// ignored. Sorted by name; at most `limit` names.
[[nodiscard]] std::vector<std::string> file_search(const char* pattern,
                                                   int limit = 10000);

// The ordinary file `name` in the subdirectory `folder` of the working
// directory, both matched ignoring case as DOS did ("MSGS/6A0.MSG" for
// "msgs", "6a0.msg"); an exact match is taken first. Its path in `path`
// ("MSGS/6A0.MSG"); false (and `path` "folder/name") when there is none.
bool file_find_ignoring_case(const char* folder, const char* name,
                             std::string* path);

// Reads one text line of at most size-1 characters into `buf` (terminated,
// the line feed kept as C's fgets keeps it), dropping CR bytes. A ctrl-Z
// (0x1A) ends the text: it and everything after it read as end of file.
// Returns false at end of file with nothing read.
bool text_read_line(std::FILE* f, char* buf, int size);

// A whole-file rewrite that a crash cannot tear: the data goes to a
// temporary file in the same directory, which replaces `name` only on
// commit, after it was flushed to disk.
struct durable_file {
  std::FILE* stream = nullptr;  // write here between begin and commit
  std::string name;             // the final name
  std::string temp_name;        // the temporary name
  bool failed = false;          // a write error was seen
};

// Opens the temporary file; false (and `stream` nullptr) when it cannot be
// created.
bool durable_begin(durable_file* d, const char* name);

// Flushes, syncs and closes the temporary file, then renames it over `name`
// (and syncs the directory). false when any step failed or a write error was
// seen: the old file is then left as it was and the temporary removed.
bool durable_commit(durable_file* d);

// Drops the temporary file; `name` is untouched.
void durable_abort(durable_file* d);

// Flushes `f` to the disk (fflush and fsync); false on error.
bool file_sync(std::FILE* f);

// Writes `count` bytes of `data` at byte `offset` of `f` (an update stream,
// "r+b"), leaving the stream positioned after them. false when the position
// cannot be set or not every byte was taken. Call file_sync to make the
// bytes durable.
bool file_write_at(std::FILE* f, std::int64_t offset, const void* data,
                   std::size_t count);

// Syncs the named file to the disk without keeping it open (for a file whose
// stream was closed after its last write); false when it cannot be opened or
// synced.
bool file_sync_name(const char* name);

// durable_commit without its directory sync: for a group of files committed
// together, followed by one directory_sync. The same results.
bool durable_commit_unsynced(durable_file* d);

// Groups of files made durable together. Each fsync costs a flush of the
// disk's cache, so a group of many small files is synced with one
// file_system_sync instead:
//   durable_start each temporary file, then file_system_sync; when it
//   succeeded, durable_rename each; when it failed, durable_commit_unsynced
//   each, whose own sync tells which file the fault is in.
// The same holds for .act files: file_system_sync, then file_fd_sync each
// only when it failed.

// Pushes the temporary file's data to the kernel (a write error marks
// `failed`).
void durable_start(durable_file* d);

// Closes a temporary file that durable_start and a successful
// file_system_sync made durable, and renames it over its name. false (the
// temporary removed, the old file as it was) when a write error was seen or
// the rename failed.
bool durable_rename(durable_file* d);

// Writes every changed file of the working directory's file system to the
// disk with one journal commit and one cache flush (syncfs). false when it
// failed or a write error was seen on that file system since the last call
// or since the first file_fd_open there (a call with no file_fd_open before
// it, which cannot vouch for what came before, also answers false): which
// file it was is then unknown.
bool file_system_sync();

// Syncs the working directory, so that renames and removals before it
// survive a power loss; false on error.
bool directory_sync();

// True when `name` exists and is a directory.
[[nodiscard]] bool file_is_directory(const char* name);

// Makes the directory `name` (mode 0755 less the umask) when it is not
// there; true when it is a directory afterwards.
bool directory_make(const char* name);

// Files by descriptor, for positioned reads and writes that need no stream
// position and no user-space buffer (download bodies written piece by
// piece). A descriptor is an int; -1 is none.

// Opens `name` for reading and writing: an existing file as it is, or, when
// `create`, a new empty file if none exists (an existing one is never
// truncated). The descriptor, or -1 when it cannot be opened.
[[nodiscard]] int file_fd_open(const char* name, bool create);

// Writes all `count` bytes of `data` at byte `offset` (the kernel's buffer:
// call file_fd_sync to make them durable). false when not every byte was
// taken (disk full, I/O error) or `fd` or `offset` is invalid.
bool file_fd_write_at(int fd, std::int64_t offset, const void* data,
                      std::size_t count);

// Reads up to `count` bytes at byte `offset` into `data`; fewer only at the
// end of the file. The number read, or -1 on error.
[[nodiscard]] std::int64_t file_fd_read_at(int fd, std::int64_t offset,
                                           void* data, std::size_t count);

// Size of the open file in bytes, or -1 on error.
[[nodiscard]] std::int64_t file_fd_size(int fd);

// Flushes the file's data to the disk (fsync); false on error.
bool file_fd_sync(int fd);

// A second descriptor for the same open file (closed separately), for work
// that outlives the first; -1 when none can be made.
[[nodiscard]] int file_fd_copy(int fd);

// Closes `fd` (nothing for -1); false when the close reported an error.
bool file_fd_close(int fd);

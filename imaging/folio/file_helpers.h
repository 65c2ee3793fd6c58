// File-system helpers of the compound document: existence, delete, move,
// copy, last-write time, the annotation file handles and full paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isrdefs/isrdefs.h"

namespace orvl::folio {

// Moves a descriptor off 0, which callers read as "no handle".
int keep_above_zero(int fd);

bool file_exists(const std::string& path);
// True when the file is gone afterwards (also when it was missing).
bool delete_file(const std::string& path);
// Fails when the target exists; crosses file systems by copying.
bool move_file(const std::string& from, const std::string& to);
// Writes the data of every file to the disk: all writes are started before
// the first is waited for, so the files share the disk's flushes. False when
// one cannot be opened or synced (a file system that cannot sync counts as
// synced).
bool sync_files_data(const std::vector<std::string>& paths);
// Syncs the folder holding `path`, so that names made or moved there last.
void sync_folder_of(const std::string& path);
// Replaces the target.
bool copy_file(const std::string& from, const std::string& to);
// Last-write time as CUTime; 0 when the file cannot be opened.
uint32_t last_write_time(const std::string& path);
// Opens an annotation file: for writing it is created or emptied and shared
// with no one; for reading it must exist and is shared with other readers
// only. 9 on failure.
IsrDefs::ISTAT open_annotation(const std::string& path, bool write, int* handle);
// Closes a handle unless it is 0 or -1 and stores the close's result in it.
void close_handle(int* handle);
// The absolute, resolved path when the file system can resolve it, else the
// path unchanged.
std::string full_path(const std::string& path);

} // namespace orvl::folio

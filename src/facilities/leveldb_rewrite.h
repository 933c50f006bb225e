#pragma once
// Rewrites a LevelDB so that its files hold its live entries and nothing else.
//
// LevelDB leaves a deleted or overwritten value in its log and table files until a compaction
// happens to take in the file holding it, and a full CompactRange never takes in a table of the
// deepest level that nothing above overlaps. So the store is copied entry by entry into a new
// LevelDB beside it, read back and compared with the original, and exchanged with it in one
// rename (RENAME_EXCHANGE): at every moment the folder holds a whole store. The old files are
// deleted after that; what the filesystem keeps in the blocks it freed is beyond reach.
//
// Nothing is lost: the store must open with the bytewise comparator and without damage
// (checksums and log records are checked), and it must not be open anywhere, this process
// included (an open-file-description lock conflicts with the fcntl lock of every LevelDB).
// Otherwise the rewrite fails and the store's files stay as they were.
//
// Thread rule: any thread; blocking file I/O.

#include <string>

#include "lib/result.h"

namespace ostrel::facilities {

// `wait_for_lock_ms`: how long a holder of the store's lock may take to let it go.
Status rewrite_leveldb(const std::string& dir, int wait_for_lock_ms = 0);

// Where the copy is built: `dir` + ".scrub". Left behind only by an interrupted rewrite (possibly
// holding the old files), and removed by the next one.
std::string leveldb_rewrite_scratch_dir(const std::string& dir);

}  // namespace ostrel::facilities

#ifndef TVX_TVX_FS_JOURNAL_H
#define TVX_TVX_FS_JOURNAL_H

// The undo journal of an in-place tail rewrite.  Before a file's tail is
// overwritten, the old tail goes to a small hidden file beside it, synced;
// it is removed once the new tail is synced.  A journal still present means
// the rewrite did not finish: putting the old tail back gives the file as it
// was.  The rewriter holds an exclusive flock on the file for the whole time
// the journal exists, so a journal found while that lock can be taken is left
// over from a process that died.

#include <string>

namespace tvx_journal {

// The journal's name for the file `full` (hidden, like the temporaries).
std::string path_for(const std::string& full);

// True for the names of journals and of the file store's temporaries: no
// listing of the store shows them.
bool is_hidden_name(const std::string& name);

// The process id in the name of a file store temporary
// (".NAME.<pid>-<n>-<hex>.tmp"), 0 for any other name.
long temporary_owner(const std::string& name);

// Writes and syncs the journal for `fd` (the open, locked file `full`),
// which is about to be overwritten from `at` on; `old_tail` holds its bytes
// from `at` to its end `size`.  False (errno set) when it could not be made
// durable; nothing is left behind then.
bool write(const std::string& full, int fd, long long at, long long size,
           const std::string& old_tail);

// Removes the journal of `full` once the rewrite is durable.
void remove(const std::string& full);

// With `fd` open for writing and exclusively locked: restores the old tail
// of a journal left by a dead rewriter and removes the journal.  A journal
// that is incomplete (its writer died before the file was touched) or that
// belongs to another file at that name is removed only.  False when a
// complete journal could not be applied; it stays for the next try.
bool recover_locked(const std::string& full, int fd);

// For anyone about to read or append to `full`: when a journal exists, takes
// the lock (without waiting) and restores the file.  When the file cannot be
// locked or written, `held` receives the file's bytes as they were before
// the rewrite and true is returned: read those instead of the file.
bool settle(const std::string& full, std::string& held);

}  // namespace tvx_journal

#endif

// The kernel's fault log "/fault_log.txt" (records that begin "=== Fault Time : ").
#pragma once

// Keeps the newest `keep` records: 0 after trimming, the record count when there are no
// more than `keep`, -1 for keep < 1, -ENOENT for a missing or empty log, -ESRCH when the
// new file cannot be created.
int resizefaultlog(int keep);

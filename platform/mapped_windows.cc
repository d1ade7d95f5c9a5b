// Windows: no window is mapped. A view of a file cannot reach past its end without lengthening
// it, and a disk that refuses a page is an exception that no store here could turn into a
// failure number; so every stamp goes through the handle, which tells why it fails.
#include "platform/mapped.h"

int64_t OsPageSize() { return 65536; }  // the granularity of view offsets

OsMapping MapOsFile(OsFile, int64_t, size_t) { return {}; }

void UnmapOsFile(OsMapping) {}

bool StoreZerosAt(OsMapping, size_t, const uint64_t*, size_t) { return false; }

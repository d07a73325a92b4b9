#pragma once
// Memory for whole documents.

namespace quenlo {

// A document column arrives as one block of many megabytes, copied once by SQLite and once by
// Qt. With the C library's defaults each tap maps both blocks afresh and the kernel zeroes
// every page of them again (some 11,000 page faults for a 22 MB drawing); kept in the heap,
// the next tap reuses the pages. Call first thing in main(). Does nothing where the C library
// has no such settings.
void keepDocumentBuffers();

} // namespace quenlo

#pragma once
// How a program of ours ends once everything of its own is torn down.
//
// On Windows the cross toolchain's runtime can wait forever while the libraries unload: the
// thread-local cleanup of a thread that has already ended waits on a lock nobody will release.
// Ending the process right there, with its exit code, is the only way past it.

namespace quenlo {

// Flushes the C streams and ends the process with rc on Windows; elsewhere returns rc so
// that main returns it and the normal unloading (and the sanitizers' checks) still runs.
int endProgram(int rc);

} // namespace quenlo

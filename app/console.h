#pragma once
// The program is a window program on Windows: it gets no console of its own, so that a
// tablet's terminal opens no black window beside its own. What it prints on request (--help,
// --version, --snapshot, --check-document, --fleet) goes to the console it was started from.

namespace quenlo {

// Joins the starting process's console for the standard streams that have nowhere to go; a
// stream the starter redirected (a pipe, a file) stays as it is. Elsewhere it does nothing.
void attachToParentConsole();

// Whether what the program prints reaches a console, a pipe or a file: on Windows a window
// program started from an icon has nowhere to print to.
bool hasStandardOutput();

} // namespace quenlo

#pragma once
// What the render process needs from the system, one small file per platform: the channel its
// answers go out on, and the limits it runs under.
#include "documents/renderlimits.h"

#include <QProcessEnvironment>

class QProcess;

namespace quenlo::render {

// In the render process, before anything else: the file descriptor answers are written to. Stray
// output of a library goes to the error channel from then on, so it cannot corrupt the answers.
int takeAnswerChannel();

// Memory about to be filled in one go, such as a page image read from the render process: its
// pages are faulted in by the system in one call where it can. On virtual machines a fault
// taken page by page while copying costs many times more.
void prefault(void *data, qsizetype size);

// The environment the render process starts with: nothing of the terminal's it does not need.
QProcessEnvironment renderEnvironment(const RenderLimits &limits);
// Memory, no core files, death with the terminal, no network where the system allows it; applied
// in the child between fork and exec. Where these are missing the time limit and the kill still
// hold.
void applyRenderLimits(QProcess &process, const RenderLimits &limits);

// Where large documents are handed to the render process as files: memory-backed where the
// system has such a folder, so a handover costs a copy in memory, not a write to disk.
QString handOverBase();

} // namespace quenlo::render

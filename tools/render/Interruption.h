#pragma once

// SIGINT, SIGTERM and SIGHUP during a render remove the temporary output file, then end the program by the
// same signal, so that the caller sees the conventional status 128 + signal number. A signal the program
// was started with ignored (as by nohup) stays ignored.

#include "engine/FileRender.h"

#include <csignal>

namespace ombrel::render::interruption
{
// Installs the handlers: once, at the start of main, before any render.
void install();

// The watch to hand to engine::renderFile: the handlers remove the file it tracks. The signals wait while
// the file is being created, completed or removed, so the handler never sees it half registered. One render
// at a time.
engine::TemporaryFileWatch& temporaryFiles();

// For a program that takes these signals on one thread of its own instead (the batch renderer, whose renders
// run on other threads): blocks the signals install() handles (those not ignored from the start) on the
// calling thread, and so on every thread it starts from then on, and returns them, for sigtimedwait().
sigset_t blockSignals();

// Ends the program by the signal, as a render that was interrupted ends: the caller sees 128 + its number.
[[noreturn]] void endBy(int signalNumber);
} // namespace ombrel::render::interruption

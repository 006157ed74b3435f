#pragma once

// SIGINT, SIGTERM and SIGHUP during a render remove the temporary output file, then end the program by the
// same signal, so that the caller sees the conventional status 128 + signal number. A signal the program
// was started with ignored (as by nohup) stays ignored.

#include "engine/FileRender.h"

namespace ombrel::render::interruption
{
// Installs the handlers: once, at the start of main, before any render.
void install();

// The watch to hand to engine::renderFile: the handlers remove the file it tracks. The signals wait while
// the file is being created, completed or removed, so the handler never sees it half registered. One render
// at a time.
engine::TemporaryFileWatch& temporaryFiles();
} // namespace ombrel::render::interruption

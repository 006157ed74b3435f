#pragma once

// ombrel-render's batch form: a corpus (engine/Corpus.h) rendered file by file through engine::renderFile
// on several threads, a failed file reported while the others go on, a progress line on a terminal, and
// Ctrl-C ending the renders under way without output while keeping the finished ones.

#include "tools/render/RenderOptions.h"

namespace ombrel::render
{
// The batch form's exit statuses (an interrupted batch ends by its signal instead: 128 + its number).
constexpr int kAllRendered = 0;    // every file rendered, or skipped as already there
constexpr int kNothingStarted = 1; // the output folder cannot be made
constexpr int kWrongCommandLine = 2;
constexpr int kSomeFailed = 3; // the others were rendered; the failed ones are listed at the end

// Renders the batch that the options (their batch form) ask for and returns the exit status; ends the
// program by the signal that interrupted it, once the renders under way have stopped.
int renderBatch(const Options& options);
} // namespace ombrel::render

// How the web process's script engine compiles the interface's code. JavaScriptCore has four
// tiers: the interpreter, the baseline JIT, and two optimising compilers (DFG, then FTL on top
// of it) for code that runs hot for long. The interface's code is short handlers and rendering;
// the optimising tiers kept about 11 MiB in the web process (their compiled code and the
// profiles they gather) and bought nothing measurable: the palette's ranking over 10,000 notes,
// a large note's open and the first note took as long without them.
#pragma once

namespace quivet {

// Sets JSC_useDFGJIT=false (which turns FTL off too) for the web processes to come, unless the
// environment already says otherwise. Changes the environment: call it before any thread starts.
void choose_script_engine_tiers();

}  // namespace quivet

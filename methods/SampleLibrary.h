#pragma once
// A small method library for a fresh program folder: two groups with one
// model each, and methods of every stage type on the universal model, so a
// newcomer can choose a method and run it at once against the simulated
// bus. Main thread.
#include "data/dModule.h"

// Fills the methods database of `dm` when it holds no method yet (then it
// does nothing), as one transaction: all of it or none.
db::Status FillSampleLibrary(TDM &dm);

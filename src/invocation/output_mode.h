#pragma once

// The one setting of a run that the exchange reads, in a header of its own so that the
// exchange needs nothing else of the entry.

namespace zonewarden {

// How much the run prints and whether it waits for the routes; set once by the option.
enum class OutputMode { Normal, Verbose, Quiet, NoDelay };

}  // namespace zonewarden

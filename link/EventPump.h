// Runs the calling thread's pending Qt events (and posted events) a few times. The links,
// the target procedures and the port workers call it between bytes, frames, blocks and
// steps. A stop no longer needs it (a flag and an abort end a worker), and no loader runs
// on the GUI thread; but without it a serial link on a damaged line spends more resends
// than with it, so the link paths keep it until that is understood.
#pragma once

void pumpEvents(int times);

// As pumpEvents, but does nothing when this thread pumped less than a few milliseconds
// ago. For loops that run per byte at line rate, where pumping every time would cost far
// more than the bytes themselves while adding nothing to responsiveness.
void pumpEventsThrottled(int times);

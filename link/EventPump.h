// Runs the calling thread's pending Qt events (and posted events) a few times. Links,
// loaders and download threads call it between bytes, frames, blocks and steps so that the
// window stays responsive and a stop request is seen promptly.
#pragma once

void pumpEvents(int times);

// As pumpEvents, but does nothing when this thread pumped less than a few milliseconds
// ago. For loops that run per byte at line rate, where pumping every time would cost far
// more than the bytes themselves while adding nothing to responsiveness.
void pumpEventsThrottled(int times);

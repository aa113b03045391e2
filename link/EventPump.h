// Runs the calling thread's pending Qt events (and posted events) a few times. Links,
// loaders and download threads call it between bytes, frames, blocks and steps so that the
// window stays responsive and a stop request is seen promptly.
#pragma once

void pumpEvents(int times);

// The serial host-frame receiver on received bytes: the first byte picks the flow mode
// and the block or bytewise receiver, the rest is the line, from which one
// frame is taken.
#include "link/HostFrame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const bool xonXoff = data[0] & 1;
    const bool bytewise = data[0] & 2;
    ReceivedFrame frame;
    receiveFrameFromBytes(data + 1, int(size - 1), xonXoff, bytewise, frame);
    return 0;
}

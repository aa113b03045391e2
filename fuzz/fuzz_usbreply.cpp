// The USB small and block reply parsers on one bulk transfer's bytes.
#include "link/UsbLink.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    ReceivedFrame frame;
    UsbFrame::parseReply(data, int(size), frame);
    QList<uint32_t> words;
    uint8_t tag = 0;
    UsbFrame::parseBlock(data, int(size), words, tag);
    return 0;
}

// The link operations a port's worker drives a target object through, whatever the link
// kind: Fastpf_top (a serial port) and Fastpf_usb (a USB board) each implement them, so
// the device sequence above is written once. Every operation runs on the worker's thread,
// except abortLink().
#pragma once

class PortLink {
public:
    virtual ~PortLink() = default;

    // Opens the link to the target the object was set up for; false when it cannot be
    // opened now (the caller decides whether to try again).
    virtual bool openLink() = 0;
    // Closes the link; a later openLink() opens it afresh. Closing a closed link does
    // nothing harmful.
    virtual void closeLink() = 0;
    // Makes the exchange in progress, and every following one, fail promptly until the
    // link is opened again. The only operation callable from another thread.
    virtual void abortLink() = 0;

    // True when a target answers the presence probe.
    virtual bool probeTarget() = 0;
    // The link itself is gone (a port unplugged), as the last probe found; a link kind
    // whose probe cannot tell never reports it.
    virtual bool portLost() const { return false; }

    // Loads the working copy's flash programmer into target RAM and starts it; false when
    // it did not come up.
    virtual bool loadProgrammer() = 0;
    // Programs, verifies and finishes the working copy through the started programmer:
    // 0, or the negative result of the programmer protocol (FlashProgrammer::Result).
    // `firmwareMode`: the job writes firmware, not calibration alone; `rfCrcCheck`: the
    // operator asked for the programmer's RF calibration check. A link kind whose run does
    // not depend on them ignores them.
    virtual int program(bool firmwareMode, bool rfCrcCheck) = 0;
};

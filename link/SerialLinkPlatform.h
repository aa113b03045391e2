// Line settings of the serial link that QSerialPort does not offer, set on its open
// handle through the platform's own interface; one source file per platform.
#pragma once

class QSerialPort;

// In XON/XOFF mode output held by XOFF resumes at XON alone: a reply or an event from
// the target must not release it. False when the setting cannot be made.
bool resumeOutputOnXonOnly(QSerialPort &port);

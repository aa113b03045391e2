// The procedures that bring a freshly connected target under host control, written once
// on the access interface so that every link kind (serial, USB) runs the same steps where
// the target behaves the same.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>

class LodImage;
class TargetAccess;

namespace TargetProcedures {

// Host register numbers and the host commands written to the command register.
inline constexpr uint32_t kRegControl = 0;
inline constexpr uint32_t kRegMode = 1;
inline constexpr uint32_t kRegHostAccess = 3;
inline constexpr uint32_t kRegCommand = 5;
inline constexpr uint8_t kCommandEnterHost = 0xFD;
inline constexpr uint8_t kCommandStartProgrammer = 0xFF;

// Fixed target addresses shared by the procedures of every link kind.
inline constexpr uint32_t kChipIdAddress = 0x01A24000;
inline constexpr uint32_t kWatchdogKeyAddress = 0xA1A25000;
inline constexpr uint32_t kBootModeAddress = 0x01A000A0;

// Events the target sends while it is taken over.
inline constexpr uint32_t kEventTargetReady = 0xFFFFFFFF;
inline constexpr uint32_t kEventHostModeEntered = 0xFF000001;
inline constexpr uint32_t kEventProgrammerStarted = 0xFF000004;
inline constexpr uint32_t kEventProgrammerBooted = 0x00000057;
inline constexpr uint32_t kEventProgrammerReady = 0x000000F0;

// Time limits of single replies and of the events the target answers commands with.
inline constexpr int kReplyTimeoutMs = 3000;
inline constexpr int kCommandEventTimeoutMs = 6000;

// Words per write-block frame while the programmer image is loaded (4 KiB frames).
inline constexpr int kProgrammerPieceWords = 1024;

// Whether a value read at the probe address means a target is attached: the expected
// probe value, the alternate value of later boot ROMs, or all ones (a target still
// starting up, which counts on a serial link).
bool isPresenceValue(uint32_t value, uint32_t probeValue);

// Name of the flash device reported by the flash identity register value.
QString flashNameForCode(uint32_t registerValue);

bool lockCpu(TargetAccess &access);
// The two key writes after which the target accepts a boot mode change or restart.
bool unlockWatchdog(TargetAccess &access);
QString readFlashName(TargetAccess &access);
// `savedBootMode` holds the boot mode word the device had before the first entry changed
// it; an entry repeated after a lost event restores that word, not the changed one.
bool enterHostMode(TargetAccess &access, std::optional<uint32_t> &savedBootMode);

// Copies the boot record's two configuration words into the boot registers when the boot
// record pointer lies in the target's boot RAM and the record carries its magic word.
bool applyBootRecord(TargetAccess &access);

bool readChipId(TargetAccess &access, uint32_t &chipId);

// Sends every ramrun section of the image to its target address in 4 KiB pieces; the
// remainder piece goes last even when empty (the target counts it).
bool sendProgrammerImage(TargetAccess &access, const LodImage &image);

// Starts the programmer and waits for its start-up events in order (waitEventHeard, the
// start word read between slices).
bool startProgrammer(TargetAccess &access, std::initializer_list<uint32_t> startupEvents);

// How long a wait for an event goes on before the tool reads from the board: a board left
// without a word for longer is taken off the line as abandoned.
inline constexpr int kEventPollMs = 1000;

// Waits for `event` within `timeoutMs`, reading the word at `address` (a read that changes
// nothing) after every kEventPollMs without it, so that a step started again after a lost
// event still finds its board. Events met while reading are kept.
bool waitEventHeard(TargetAccess &access, uint32_t event, int timeoutMs, uint32_t address);

// Writes n words into memory that nothing uses yet (a data buffer not handed to a
// command, the programmer's image before its start) and confirms by reading back one word
// where they differ from `held` (what the memory is known to hold, empty when unknown): the
// target drops a damaged frame whole, so that word tells whether the frame arrived. Such
// memory is safe to write again, a bounded number of times. `held` follows what the memory
// holds. Events met while reading are kept for the waits.
bool writeWordsConfirmed(TargetAccess &access, uint32_t address, const uint32_t *words, int n,
                         QList<uint32_t> &held);

// Writes words as a write-block frame, least significant byte first.
bool writeWords(TargetAccess &access, uint32_t address, const uint32_t *words, int count);

} // namespace TargetProcedures

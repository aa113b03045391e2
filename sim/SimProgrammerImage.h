// The flash programmer images of the sample installation and how a board recognises one
// in its RAM. An image has two sections: code and data. The code section starts with a
// header naming the chip family and link it was built for and where the data section
// lies; each section ends with a word that makes the 32-bit sum of the section zero.
//
//   code word 0  kSimProgrammerMagic ("RRUN")
//        word 1  format version
//        word 2  family tag (0x41, 0x52 or 0x63)
//        word 3  link: 1 serial, 2 USB
//        word 4  word count of the code section
//        word 5  address of the data section
//        word 6  word count of the data section
//   data word 0  kSimProgrammerDataMagic ("DATA")
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

inline constexpr uint32_t kSimProgrammerMagic = 0x4E555252;
inline constexpr uint32_t kSimProgrammerDataMagic = 0x41544144;
inline constexpr uint32_t kSimProgrammerVersion = 1;
inline constexpr uint32_t kSimProgrammerCodeAddress = 0x81C01000;
inline constexpr uint32_t kSimProgrammerDataAddress = 0x81C04000;

enum class SimLinkKind : uint32_t { Serial = 1, Usb = 2 };

struct SimLodSection {
    uint32_t address = 0;
    QList<uint32_t> words;
};

QList<SimLodSection> simProgrammerImage(uint8_t familyTag, SimLinkKind link);

// File name of the programmer image for a family tag (0 for the "_fennel_" image that the
// flash list names and Q41 boards run) and link.
QString simProgrammerFileName(uint8_t familyTag, SimLinkKind link);

// Checks the programmer in RAM (read through `readWord`). Returns an empty text when it
// is complete and built for this family and link, else why the board refuses it.
QString simCheckProgrammer(const std::function<uint32_t(uint32_t)> &readWord, uint8_t familyTag,
                           SimLinkKind link);

// Writes LOD text files (address lines "@%08x", one data word a line) for the sample
// installation and the demo jobs; keeps the wrapping sum of the data words for the
// checksum line.
#pragma once

#include <QFile>
#include <QString>
#include <cstdint>

class SimLodWriter {
public:
    bool open(const QString &path);
    void comment(const QString &text);  // a '#' line
    void address(uint32_t address);
    void word(uint32_t word);
    void checksumLine();
    // False when any write failed.
    bool close();

private:
    QFile m_file;
    uint32_t m_sum = 0;
    bool m_ok = true;
    void line(const QByteArray &text);
};

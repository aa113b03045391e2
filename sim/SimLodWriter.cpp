// LOD text output.
#include "sim/SimLodWriter.h"

bool SimLodWriter::open(const QString &path)
{
    m_file.setFileName(path);
    m_sum = 0;
    m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return m_ok;
}

void SimLodWriter::line(const QByteArray &text)
{
    if (m_ok && m_file.write(text) != text.size())
        m_ok = false;
}

void SimLodWriter::comment(const QString &text) { line("#" + text.toLatin1() + "\n"); }

void SimLodWriter::address(uint32_t address)
{
    char buf[16];
    snprintf(buf, sizeof buf, "@%08x\n", address);
    line(buf);
}

void SimLodWriter::word(uint32_t word)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08x\n", word);
    line(buf);
    m_sum += word;
}

void SimLodWriter::checksumLine()
{
    char buf[32];
    snprintf(buf, sizeof buf, "#checksum=%08X\n", m_sum);
    line(buf);
}

bool SimLodWriter::close()
{
    m_file.close();
    return m_ok && m_file.error() == QFileDevice::NoError;
}

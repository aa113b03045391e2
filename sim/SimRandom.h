// Seeded randomness of the simulator: the same seed gives the same boards and faults.
#pragma once

#include <cstdint>

class SimRandom {
public:
    explicit SimRandom(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t word() { return uint32_t(next()); }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

    // A seed derived from a base seed and up to two indexes.
    static uint64_t derive(uint64_t seed, uint64_t a, uint64_t b = 0)
    {
        SimRandom r(seed ^ (a * 0xD6E8FEB86659FD93ull) ^ (b * 0xA0761D6478BD642Full));
        return r.next();
    }

private:
    uint64_t m_state;
};

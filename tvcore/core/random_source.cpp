/*
 * Supplies random numbers and bytes, either from a seeded generator or from OpenSSL. The base
 * class builds `fill` from `next`, while the secure source builds `next` from `fill`. A source of
 * the second kind must therefore override `fill` as well, or the two would call each other without
 * end.
 */
#include "tvcore/core/random_source.h"

#include "tvcore/core/time.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>

namespace tervane {

void RandomSource::fill(MutableBuffer buffer)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < buffer.size; ++i) {
        // Each number serves four bytes: 0x11223344 is stored as 44, 33, 22, 11. Bytes left over
        // at the end are discarded.
        word = i % sizeof word == 0 ? next() : word >> 8;
        buffer.data[i] = static_cast<std::uint8_t>(word);
    }
}

struct PseudoRandomSource::Generator : std::mt19937 {
    using std::mt19937::mt19937;
};

PseudoRandomSource::PseudoRandomSource(const TimeProvider& timeProvider)
    : generator_(std::make_unique<Generator>(static_cast<std::uint32_t>(timeProvider.now().count())))
{}

// Defined here because destroying the unique pointer needs the complete Generator type.
PseudoRandomSource::~PseudoRandomSource() = default;

std::uint32_t PseudoRandomSource::next()
{
    return static_cast<std::uint32_t>((*generator_)());
}

std::uint32_t SecureRandomSource::next()
{
    std::uint32_t value = 0;
    fill({&value, sizeof value});
    return value;
}

void SecureRandomSource::fill(MutableBuffer buffer)
{
    for (std::size_t done = 0; done < buffer.size;) {
        // RAND_bytes takes its length as an int, so larger buffers are filled in steps.
        const std::size_t step = std::min<std::size_t>(buffer.size - done, std::numeric_limits<int>::max());
        if (RAND_bytes(buffer.data + done, static_cast<int>(step)) != 1) {
            // An entry left in the thread's error queue would be blamed on its next TLS call.
            ERR_clear_error();
            throw std::runtime_error("Failed to generate random bytes");
        }
        done += step;
    }
}

} // namespace tervane

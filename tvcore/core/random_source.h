#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <cstdint>
#include <memory>

namespace tervane {

class TimeProvider;

/// Random numbers and bytes, replaceable so that tests can predict them.
class RandomSource {
public:
    virtual ~RandomSource() = default;

    virtual std::uint32_t next() = 0;
    /// Unless overridden, stores outputs of `next`, lowest byte first.
    virtual void fill(MutableBuffer buffer);
};

/// A Mersenne Twister seeded from the wall clock. Its output can be guessed, so it is unfit for passwords and session
/// identifiers. One thread at a time.
class PseudoRandomSource final : public RandomSource {
public:
    explicit PseudoRandomSource(const TimeProvider& timeProvider);
    ~PseudoRandomSource() override;

    std::uint32_t next() override;

private:
    struct Generator;
    std::unique_ptr<Generator> generator_;
};

/// OpenSSL's cryptographic generator. Callable from any thread. Throws `std::runtime_error` when the system has no
/// entropy to give.
class SecureRandomSource final : public RandomSource {
public:
    std::uint32_t next() override;
    void fill(MutableBuffer buffer) override;
};

} // namespace tervane
